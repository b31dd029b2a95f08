#include "pipeline/mime/line_stream.hpp"

#include <gmime/gmime.h>

#include <cstring>

namespace pipeline {

namespace {

struct LineStream {
    GMimeStreamMem parent;
};

struct LineStreamClass {
    GMimeStreamMemClass parent_class;
};

GMimeStreamClass* memory_stream_class = nullptr;

// How many of the `wanted` bytes at `data` to hand over, when more follow them.
std::size_t whole_lines(char const* data, std::size_t wanted)
{
    if (auto const* newline = static_cast<char const*>(::memrchr(data, '\n', wanted)))
        return static_cast<std::size_t>(newline - data) + 1;
    // Inside a long line: the next read must not begin with "-", and no read is less than half
    // of what was asked. Where the second half is all "-", the next read begins with more than
    // that many "-", which no boundary line of a shorter boundary matches.
    std::size_t least = wanted / 2 > 0 ? wanted / 2 : 1;
    std::size_t cut = wanted;
    while (cut > least && data[cut] == '-')
        --cut;
    return cut;
}

ssize_t read_lines(GMimeStream* stream, char* buffer, std::size_t length)
{
    GByteArray const* bytes = GMIME_STREAM_MEM(stream)->buffer;
    if (bytes && length > 0 && stream->position >= 0) {
        gint64 end = stream->bound_end == -1 ? static_cast<gint64>(bytes->len) : stream->bound_end;
        gint64 left = end - stream->position;
        if (left > 0 && static_cast<guint64>(left) > length) // the last read takes the rest
            length = whole_lines(reinterpret_cast<char const*>(bytes->data) + stream->position, length);
    }
    return memory_stream_class->read(stream, buffer, length);
}

void class_init(gpointer klass, gpointer)
{
    memory_stream_class = GMIME_STREAM_CLASS(g_type_class_peek_parent(klass));
    GMIME_STREAM_CLASS(klass)->read = read_lines;
}

GType line_stream_type()
{
    static GType const type = g_type_register_static_simple(GMIME_TYPE_STREAM_MEM, "VestrielLineStream",
        sizeof(LineStreamClass), class_init, sizeof(LineStream), nullptr, static_cast<GTypeFlags>(0));
    return type;
}

}

GMimeStream* line_stream_new(GByteArray* bytes)
{
    auto* stream = static_cast<GMimeStream*>(g_object_new(line_stream_type(), nullptr));
    g_mime_stream_mem_set_byte_array(GMIME_STREAM_MEM(stream), bytes);
    return stream;
}

}

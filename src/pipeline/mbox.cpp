#include "pipeline/mbox.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pipeline/mime/message.hpp"
#include "platform/text.hpp"

namespace pipeline {

namespace {

// True when the line has nothing but White_Space. Invalid UTF-8 is content.
bool is_blank_line(std::string_view line)
{
    for (std::size_t i = 0; i < line.size();) {
        auto byte = static_cast<unsigned char>(line[i]);
        if (byte < 0x80) {
            if (!platform::text::is_white_space(byte))
                return false;
            ++i;
            continue;
        }
        std::size_t length = platform::text::utf8_sequence_length(line, i);
        if (length == 0)
            return false;
        char32_t value = byte & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k)
            value = (value << 6) | (static_cast<unsigned char>(line[i + k]) & 0x3F);
        if (!platform::text::is_white_space(value))
            return false;
        i += length;
    }
    return true;
}

// Walks the file's lines as split_lines cuts them and hands each message's region of the file
// to `emit` as (region, needs_rewrite): the region runs from the line after a separator to the
// start of the next separator (or the end). It can be used as it is unless it has "\r\n" line
// ends or lacks a final "\n".
template<class Emit>
void for_each_region(std::string_view file, Emit&& emit)
{
    std::size_t region_start = 0;
    bool region_has_content = false;
    bool region_has_crlf = false;
    bool previous_blank = true; // makes the first line a separator when it is a From line
    std::size_t at = 0;
    auto close_region = [&](std::size_t end) {
        if (region_has_content) {
            std::string_view region = file.substr(region_start, end - region_start);
            emit(region, region_has_crlf || region.back() != '\n');
        }
    };
    while (at < file.size()) {
        char const* newline = static_cast<char const*>(std::memchr(file.data() + at, '\n', file.size() - at));
        std::size_t line_end = newline ? static_cast<std::size_t>(newline - file.data()) : file.size();
        std::size_t next = newline ? line_end + 1 : file.size();
        std::size_t content_end = line_end;
        bool crlf = newline && line_end > at && file[line_end - 1] == '\r';
        if (crlf)
            --content_end;
        std::string_view line = file.substr(at, content_end - at);
        if (previous_blank && line.starts_with("From ")) {
            close_region(at);
            region_start = next;
            region_has_content = false;
            region_has_crlf = false;
            previous_blank = false;
        } else {
            previous_blank = is_blank_line(line);
            region_has_content = region_has_content || !previous_blank;
            region_has_crlf = region_has_crlf || crlf;
        }
        at = next;
    }
    close_region(file.size());
}

// The region with "\n" line ends, as the lines joined by "\n" with a final "\n".
void rewrite_region(std::string_view region, std::string& out)
{
    out.clear();
    out.reserve(region.size() + 1);
    for (std::size_t i = 0; i < region.size(); ++i) {
        if (region[i] == '\r' && i + 1 < region.size() && region[i + 1] == '\n')
            continue;
        out += region[i];
    }
    if (out.empty() || out.back() != '\n')
        out += '\n';
}

}

app::Result<std::string> read_mbox_file(std::string const& path)
{
    // The system would read the path only up to the NUL: another file.
    if (path.find('\0') != std::string::npos)
        return app::make_error(app::ErrorKind::Io, "Path contains a NUL character");
    // Without blocking, so that a FIFO without a writer cannot hold the open; only a regular
    // file (links followed) is read: a FIFO, a device or a socket may never end.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return std::unexpected(app::AppError::from_errno(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer { fd };
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        return std::unexpected(app::AppError::from_errno(errno));
    if (S_ISDIR(status.st_mode))
        return std::unexpected(app::AppError::from_errno(EISDIR));
    if (!S_ISREG(status.st_mode))
        return app::make_error(app::ErrorKind::Io, "Not a regular file");
    // Read straight into the text, sized by the file's length, growing when it was longer.
    std::size_t expected = status.st_size > 0 ? static_cast<std::size_t>(status.st_size) : 0;
    std::string bytes;
    std::size_t filled = 0;
    int error = 0;
    // One byte more than the length, so that the end of the file is seen in the same pass;
    // the buffer is not cleared first, the reads overwrite it.
    for (std::size_t want = expected + 1; error == 0; want = want * 2 + (1 << 16)) {
        bool at_end = false;
        bytes.resize_and_overwrite(want, [&](char* data, std::size_t size) {
            while (filled < size) {
                ssize_t got = ::read(fd, data + filled, size - filled);
                if (got < 0 && errno == EINTR)
                    continue;
                if (got < 0)
                    error = errno;
                if (got <= 0) {
                    at_end = true;
                    break;
                }
                filled += static_cast<std::size_t>(got);
            }
            return filled;
        });
        if (at_end)
            break;
    }
    if (error != 0)
        return std::unexpected(app::AppError::from_errno(error));
    return bytes;
}

std::vector<std::string> split_mbox(std::string_view file)
{
    std::vector<std::string> texts;
    for_each_region(file, [&](std::string_view region, bool needs_rewrite) {
        std::string text;
        if (needs_rewrite)
            rewrite_region(region, text);
        else
            text.assign(region);
        texts.push_back(std::move(text));
    });
    return texts;
}

std::vector<RawEmail> parse_mbox(std::string_view file)
{
    std::vector<RawEmail> emails;
    MimeParser parser;
    std::string scratch;
    for_each_region(file, [&](std::string_view region, bool needs_rewrite) {
        std::string_view text = region;
        if (needs_rewrite) {
            rewrite_region(region, scratch);
            text = scratch;
        }
        if (auto email = parser.map(text, AddressForm::Bare))
            emails.push_back(std::move(*email));
    });
    return emails;
}

}

#pragma once
// Compact JSON text, written straight into a string: no spaces, keys in the order they are
// written, standard escaping, and always valid UTF-8 (an invalid byte becomes U+FFFD).
// Records provide `void write_json(Writer&, T const&)` next to their type; `to_json_text`
// finds it by argument-dependent lookup.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::json {

class Writer {
public:
    // Room for `bytes` of text, so that a large reply is not copied as it grows. Pages of the
    // reservation that are never written cost no memory.
    void reserve(std::size_t bytes) { m_out.reserve(bytes); }

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    void key(std::string_view name);

    void null();
    void boolean(bool value);
    void integer(std::int64_t value);
    void unsigned_integer(std::uint64_t value);
    // The shortest decimal text that reads back as the same 32-bit float; non-finite as null.
    void float32(float value);
    void float64(double value);
    void string(std::string_view text);
    // A value that is already compact JSON text.
    void raw(std::string_view json_text);

    std::string const& text() const { return m_out; }
    std::string take() { return std::move(m_out); }
    // Forgets the text written so far, which the caller has handed on, and goes on writing
    // in the containers still open: a long text written out in pieces.
    void drop_text() { m_out.clear(); }

private:
    void before_value();

    std::string m_out;
    // One entry per open container: whether a value has been written in it yet.
    std::vector<bool> m_has_value;
    bool m_after_key = false;
};

// A value written only when the reply goes out, piece by piece, from records it keeps alive:
// a whole mailbox's list is then neither copied nor held a second time as one text.
class DeferredText {
public:
    using Piece = std::function<void(std::string_view)>;
    virtual ~DeferredText() = default;
    // The text, handed to `piece` in order; the pieces joined are the whole value.
    virtual void write(Piece const& piece) const = 0;
    // About the text's size, for a caller that gathers it whole.
    virtual std::size_t size_hint() const = 0;
};

// A value already written as compact JSON text, or one to be written as the reply goes out.
struct Encoded {
    std::string text;
    std::shared_ptr<DeferredText const> deferred {}; // when set, the value in place of `text`
};

// The value as one text.
std::string whole_text(Encoded const& value);

// `s` as a JSON string literal, quotes included.
std::string quote(std::string_view s);

void write_json(Writer& writer, std::string_view text);
void write_json(Writer& writer, std::string const& text);
void write_json(Writer& writer, bool value);
void write_json(Writer& writer, std::uint64_t value);
void write_json(Writer& writer, std::uint32_t value);
void write_json(Writer& writer, std::int64_t value);
void write_json(Writer& writer, std::nullptr_t);
void write_json(Writer& writer, Encoded const& value);

template<class T>
void write_json(Writer& writer, std::optional<T> const& value)
{
    if (value)
        write_json(writer, *value);
    else
        writer.null();
}

template<class T>
void write_json(Writer& writer, std::vector<T> const& values)
{
    writer.begin_array();
    for (auto const& value : values)
        write_json(writer, value);
    writer.end_array();
}

template<class T>
std::string to_json_text(T const& value)
{
    Writer writer;
    write_json(writer, value);
    return writer.take();
}

}

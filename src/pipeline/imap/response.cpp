/*
 * FrameReader pulls bytes through its Source into m_buffer and cuts them into lines. After each
 * line that ends in a literal marker, it reads exactly the announced bytes, and next() returns
 * them as a Frame. Every cap is checked before a literal's bytes are read. The free functions
 * classify a frame and parse its first line. FETCH and LIST go through Cursor, which walks the
 * frame token by token and steps into literals[i] when a value is the marker that ends line i;
 * this consumes the frame's literals.
 */
#include "pipeline/imap/response.hpp"

#include <charconv>
#include <limits>

#include <fmt/format.h>

namespace pipeline::imap {

namespace {

// Each fill() grows the buffer by this much and asks the source for at most this many bytes.
constexpr std::size_t kReadSize = 64 * 1024;
// Bounds the recursion between value() and list(), so that deeply nested "(" cannot exhaust the
// stack.
constexpr int kMaxDepth = 64;

// ASCII only, independent of locale, as IMAP keywords are.
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool equals_ignoring_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (upper(a[i]) != upper(b[i]))
            return false;
    return true;
}

// A short, printable excerpt of server text for error messages.
std::string excerpt(std::string_view text)
{
    std::string out;
    // Control bytes and DEL become "?". A 100-byte text gives its first 80 bytes followed by
    // "...".
    for (char c : text.substr(0, 80))
        out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
    if (text.size() > 80)
        out += "...";
    return out;
}

std::optional<std::uint32_t> parse_number(std::string_view text)
{
    std::uint32_t value = 0;
    if (text.empty())
        return std::nullopt;
    // from_chars accepts neither a sign nor a value above 4294967295, and the end check rejects
    // trailing characters such as "12a".
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// The words of a line's start: "* 12 FETCH (" -> "*", "12", "FETCH".
std::string_view word_at(std::string_view line, std::size_t& position)
{
    while (position < line.size() && line[position] == ' ')
        ++position;
    std::size_t start = position;
    while (position < line.size() && line[position] != ' ' && line[position] != '(')
        ++position;
    return line.substr(start, position - start);
}

// Values of a FETCH response (RFC 3501 §9: atoms, quoted strings, literals, NIL, lists).
struct Value {
    // text holds an atom's or a string's bytes, items a list's members; an atom spelt NIL in any
    // case becomes Nil and keeps its text.
    enum class Kind { Atom, String, Nil, List } kind = Kind::Atom;
    std::string text;
    std::vector<Value> items;
};

// Walks a frame's lines, stepping into the literal that follows a line's "{n}".
class Cursor {
public:
    // The Cursor keeps a reference to the frame, and literal() moves strings out of it. m_line
    // indexes both lines and literals, because literals[i] follows lines[i].
    Cursor(Frame& frame, std::size_t line, std::size_t position)
        : m_frame(frame)
        , m_line(line)
        , m_position(position)
    {
    }

    // Dispatches on the first character after spaces. Each list level passes depth + 1, so with
    // kMaxDepth 64 a value at depth 65 is refused.
    platform::Expected<Value> value(int depth)
    {
        if (depth > kMaxDepth)
            return std::unexpected("lists nested too deeply");
        skip_spaces();
        std::string_view line = current();
        if (m_position >= line.size())
            return std::unexpected("value missing at the end of a line");
        char c = line[m_position];
        if (c == '(')
            return list(depth);
        if (c == '"')
            return quoted();
        if (c == '{')
            return literal();
        // RFC 3516 literal8: the same bytes after a "~", which may include NUL.
        if (c == '~' && m_position + 1 < line.size() && line[m_position + 1] == '{') {
            ++m_position;
            return literal();
        }
        return atom();
    }

    // After the last value: the rest of the line, which is ignored.
    void skip_spaces()
    {
        std::string_view line = current();
        while (m_position < line.size() && line[m_position] == ' ')
            ++m_position;
    }

    // Only looks: the cursor moves past spaces but not past c.
    bool at(char c)
    {
        skip_spaces();
        std::string_view line = current();
        return m_position < line.size() && line[m_position] == c;
    }

private:
    // Past the last line this gives an empty view, so every reader sees "end of line" instead of
    // indexing out of range.
    std::string_view current() const { return m_line < m_frame.lines.size() ? std::string_view(m_frame.lines[m_line]) : std::string_view(); }

    // A list can continue on a later line only through a literal, which moves the cursor to the
    // next line. A line that ends before ")" fails.
    platform::Expected<Value> list(int depth)
    {
        ++m_position; // "("
        Value result;
        result.kind = Value::Kind::List;
        while (true) {
            skip_spaces();
            std::string_view line = current();
            if (m_position >= line.size())
                return std::unexpected("list not closed");
            if (line[m_position] == ')') {
                ++m_position;
                return result;
            }
            auto item = value(depth + 1);
            if (!item)
                return item;
            result.items.push_back(std::move(*item));
        }
    }

    platform::Expected<Value> quoted()
    {
        std::string_view line = current();
        Value result;
        result.kind = Value::Kind::String;
        for (std::size_t i = m_position + 1; i < line.size(); ++i) {
            char c = line[i];
            if (c == '"') {
                m_position = i + 1;
                return result;
            }
            // A backslash takes the next byte as it stands: "a\"b" gives a"b. A backslash that is
            // the line's last byte is kept, and the string then fails as unclosed.
            if (c == '\\' && i + 1 < line.size())
                c = line[++i];
            result.text += c;
        }
        return std::unexpected("quoted string not closed");
    }

    platform::Expected<Value> literal()
    {
        std::string_view line = current();
        // Only the marker that ends the line has bytes after it.
        auto length = literal_length(line.substr(m_position));
        // The optional is empty when the line does not end in a marker. rfind requires the
        // cursor's "{" to be the line's last one, and the index check requires a literal to have
        // been read for this line. A "{0}" marker passes and gives an empty string.
        if (!length || !*length || line.rfind('{') != m_position || m_line >= m_frame.literals.size())
            return std::unexpected(fmt::format("literal marker inside a line: {}", excerpt(line.substr(m_position))));
        Value result;
        result.kind = Value::Kind::String;
        result.text = std::move(m_frame.literals[m_line]);
        ++m_line;
        m_position = 0;
        return result;
    }

    // Inside brackets, spaces and parentheses belong to the atom, so "BODY[HEADER.FIELDS (FROM)]"
    // is one atom. A "]" with no open bracket is an ordinary character.
    platform::Expected<Value> atom()
    {
        std::string_view line = current();
        std::size_t start = m_position;
        int brackets = 0;
        while (m_position < line.size()) {
            char c = line[m_position];
            if (c == '[')
                ++brackets;
            else if (c == ']' && brackets > 0)
                --brackets;
            else if (brackets == 0 && (c == ' ' || c == '(' || c == ')' || c == '"' || c == '{'))
                break;
            ++m_position;
        }
        // Reached when the value starts with ")" or another stop character that no other reader
        // takes.
        if (m_position == start)
            return std::unexpected(fmt::format("unexpected character in {}", excerpt(line.substr(start))));
        Value result;
        result.text = std::string(line.substr(start, m_position - start));
        result.kind = equals_ignoring_case(result.text, "NIL") ? Value::Kind::Nil : Value::Kind::Atom;
        return result;
    }

    Frame& m_frame;
    std::size_t m_line;
    std::size_t m_position;
};

bool is_message_item(std::string_view name)
{
    // Only the whole-message item matches; "BODY[TEXT]" and similar sections do not.
    return equals_ignoring_case(name, "RFC822") || equals_ignoring_case(name, "BODY[]");
}

}

FrameReader::FrameReader(Source source)
    : m_source(std::move(source))
{
}

platform::Expected<bool> FrameReader::fill()
{
    // Once half or more of the buffer is consumed, the unread bytes move to the front. For
    // example, with 100 bytes at offset 60, the 40 unread bytes become offset 0.
    if (m_offset > 0 && m_offset * 2 >= m_buffer.size()) {
        m_buffer.erase(0, m_offset);
        m_offset = 0;
    }
    std::size_t old = m_buffer.size();
    m_buffer.resize(old + kReadSize);
    auto got = m_source(m_buffer.data() + old, kReadSize);
    if (!got) {
        m_buffer.resize(old);
        return std::unexpected(got.error());
    }
    // The buffer shrinks back to the bytes that arrived; min keeps a source that reports more than
    // it was asked for inside the buffer. A count of 0 is the end of the stream.
    m_buffer.resize(old + std::min(*got, kReadSize));
    return *got > 0;
}

platform::Expected<std::string> FrameReader::read_line(bool& ended_at_start)
{
    ended_at_start = false;
    // Bytes already searched for "\n" are not searched again. Because fill() can move them, the
    // start is rebuilt from the count of unread bytes.
    std::size_t scanned = m_offset;
    while (true) {
        std::size_t end = m_buffer.find('\n', scanned);
        if (end != std::string::npos) {
            // The "\r" is dropped only when it lies inside this line, not in bytes already
            // consumed.
            std::size_t stop = end > m_offset && m_buffer[end - 1] == '\r' ? end - 1 : end;
            std::string line = m_buffer.substr(m_offset, stop - m_offset);
            m_offset = end + 1;
            return line;
        }
        std::size_t seen = m_buffer.size() - m_offset; // fill() may move the unread bytes to the front
        // The cap is checked before more is read, so an unterminated line can reach at most
        // kMaxLineBytes plus one read.
        if (seen > kMaxLineBytes)
            return std::unexpected(fmt::format("response line longer than {} bytes", kMaxLineBytes));
        auto more = fill();
        if (!more)
            return std::unexpected(more.error());
        scanned = m_offset + seen;
        if (!*more) {
            // True when the stream ended exactly between lines, with no partial line left; a
            // partial line is dropped.
            ended_at_start = m_offset == m_buffer.size();
            return std::unexpected("connection closed by the server");
        }
    }
}

platform::Expected<std::string> FrameReader::read_exact(std::uint64_t size)
{
    std::string out;
    while (out.size() < size) {
        if (m_offset == m_buffer.size()) {
            auto more = fill();
            if (!more)
                return std::unexpected(fmt::format("literal of {} bytes: {} after {}", size, more.error(), out.size()));
            if (!*more)
                return std::unexpected(fmt::format("literal of {} bytes, connection closed after {}", size, out.size()));
        }
        // Takes what is buffered, up to what the literal still lacks.
        std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(size - out.size(), m_buffer.size() - m_offset));
        // Grown as the bytes arrive, at most doubling, but never past the announced length:
        // a string's own growth would leave up to twice a large message's size allocated.
        if (out.size() + take > out.capacity())
            out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(size, std::max(out.capacity() * 2, out.size() + take))));
        out.append(m_buffer, m_offset, take);
        m_offset += take;
    }
    return out;
}

// A frame ends at its first line without a marker. Every earlier line has exactly one literal
// after it, so literals[i] belongs to lines[i]. size counts line bytes and literal lengths
// together against kMaxResponseBytes.
platform::Expected<Frame> FrameReader::next()
{
    Frame frame;
    std::uint64_t size = 0;
    while (true) {
        bool ended_at_start = false;
        auto line = read_line(ended_at_start);
        if (!line) {
            // A close or failure after the frame's first line is reported as cutting a response
            // short.
            if (!frame.lines.empty())
                return std::unexpected(fmt::format("{} in the middle of a response", line.error()));
            return std::unexpected(line.error());
        }
        size += line->size();
        if (size > kMaxResponseBytes)
            return std::unexpected(fmt::format("response larger than {} bytes", kMaxResponseBytes));
        auto length = literal_length(*line);
        if (!length)
            return std::unexpected(length.error());
        frame.lines.push_back(std::move(*line));
        if (!*length)
            return frame;
        if (frame.literals.size() >= kMaxLiteralsPerResponse)
            return std::unexpected(fmt::format("response with more than {} literals", kMaxLiteralsPerResponse));
        // Refused before a byte of it is read: the announced length is the server's claim.
        if (**length > kMaxLiteralBytes)
            return std::unexpected(fmt::format("literal of {} bytes is larger than the limit of {} bytes", **length, kMaxLiteralBytes));
        size += **length;
        if (size > kMaxResponseBytes)
            return std::unexpected(fmt::format("response larger than {} bytes", kMaxResponseBytes));
        auto literal = read_exact(**length);
        if (!literal)
            return std::unexpected(literal.error());
        frame.literals.push_back(std::move(*literal));
    }
}

platform::Expected<std::optional<std::uint64_t>> literal_length(std::string_view line)
{
    if (!line.ends_with('}'))
        return std::nullopt;
    std::size_t open = line.rfind('{');
    if (open == std::string_view::npos)
        return std::nullopt;
    // The digits lie between the last "{" and the final "}": "RFC822 {12}" gives 12, and "{12+}"
    // gives 12 as well.
    std::string_view digits = line.substr(open + 1, line.size() - open - 2);
    if (digits.ends_with('+'))
        digits.remove_suffix(1);
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // "{}", "{1x}", and values above 4294967295 are errors. A line without "{" before its final
    // "}" has no marker.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()
        || value > std::numeric_limits<std::uint32_t>::max())
        return std::unexpected(fmt::format("malformed literal length in {}", excerpt(line.substr(open))));
    return value;
}

ResponseKind response_kind(Frame const& frame)
{
    std::string_view line = frame.lines.empty() ? std::string_view() : std::string_view(frame.lines[0]);
    // Any other line is taken as tagged, including an empty frame's, so Untagged implies that
    // lines[0] exists.
    if (line.starts_with("* ") || line == "*")
        return ResponseKind::Untagged;
    if (line.starts_with('+'))
        return ResponseKind::Continuation;
    return ResponseKind::Tagged;
}

platform::Expected<Tagged> parse_tagged(Frame const& frame)
{
    std::string_view line = frame.lines.empty() ? std::string_view() : std::string_view(frame.lines[0]);
    std::size_t position = 0;
    std::string_view tag = word_at(line, position);
    std::string_view status = word_at(line, position);
    // The status starts as Ok only as a placeholder; a word other than OK, NO, or BAD returns an
    // error.
    Tagged result { std::string(tag), Status::Ok, {} };
    if (equals_ignoring_case(status, "OK"))
        result.status = Status::Ok;
    else if (equals_ignoring_case(status, "NO"))
        result.status = Status::No;
    else if (equals_ignoring_case(status, "BAD"))
        result.status = Status::Bad;
    else
        return std::unexpected(fmt::format("malformed response: {}", excerpt(line)));
    // Only one space after the status word is dropped. "a1 NO [X] bad" gives tag "a1", status No,
    // and text "[X] bad".
    if (position < line.size() && line[position] == ' ')
        ++position;
    result.text = std::string(line.substr(position));
    return result;
}

std::string continuation_text(Frame const& frame)
{
    std::string_view line = frame.lines.empty() ? std::string_view() : std::string_view(frame.lines[0]);
    // Drops the "+" and one space; a bare "+" gives an empty text.
    line.remove_prefix(std::min<std::size_t>(1, line.size()));
    if (line.starts_with(' '))
        line.remove_prefix(1);
    return std::string(line);
}

std::string describe(Tagged const& tagged)
{
    constexpr std::string_view kWords[] = { "OK", "NO", "BAD" };
    // The array follows the order of Status: Ok, No, Bad.
    std::string_view word = kWords[static_cast<int>(tagged.status)];
    return tagged.text.empty() ? std::string(word) : fmt::format("{} {}", word, excerpt(tagged.text));
}

platform::Expected<std::optional<std::vector<std::uint32_t>>> parse_search(Frame const& frame)
{
    if (response_kind(frame) != ResponseKind::Untagged)
        return std::nullopt;
    std::string_view line = frame.lines[0];
    // Starts past the "*", which Untagged guarantees is the first character.
    std::size_t position = 1;
    if (!equals_ignoring_case(word_at(line, position), "SEARCH"))
        return std::nullopt;
    std::vector<std::uint32_t> numbers;
    while (true) {
        std::string_view word = word_at(line, position);
        if (word.empty()) {
            // An empty word before the end of the line means a "(" was reached, which SEARCH never
            // holds. "* SEARCH" alone gives an empty list.
            if (position < line.size())
                return std::unexpected(fmt::format("malformed SEARCH response: {}", excerpt(line)));
            break;
        }
        auto number = parse_number(word);
        // Zero is refused, because sequence numbers start at 1.
        if (!number || *number == 0)
            return std::unexpected(fmt::format("malformed SEARCH response: {}", excerpt(line)));
        numbers.push_back(*number);
    }
    // A SEARCH answer never carries a literal, so a second line is malformed.
    if (frame.lines.size() > 1)
        return std::unexpected(fmt::format("malformed SEARCH response: {}", excerpt(line)));
    return numbers;
}

platform::Expected<std::optional<FetchedMessage>> parse_fetch(Frame frame)
{
    if (response_kind(frame) != ResponseKind::Untagged)
        return std::nullopt;
    std::string_view line = frame.lines[0];
    std::size_t position = 1;
    std::string_view number = word_at(line, position);
    std::string_view name = word_at(line, position);
    if (!equals_ignoring_case(name, "FETCH"))
        return std::nullopt;
    FetchedMessage message;
    auto sequence = parse_number(number);
    if (!sequence || *sequence == 0)
        return std::unexpected(fmt::format("malformed FETCH response: {}", excerpt(line)));
    message.sequence = *sequence;

    // The cursor starts on the space after "FETCH" and reads the item list; anything after its ")"
    // is not checked.
    Cursor cursor(frame, 0, position);
    if (!cursor.at('('))
        return std::unexpected(fmt::format("malformed FETCH response: {}", excerpt(line)));
    auto items = cursor.value(0);
    if (!items)
        return std::unexpected(fmt::format("malformed FETCH response {}: {}", message.sequence, items.error()));
    // Items come as name–value pairs. An odd trailing name is skipped by i + 1 < size. The first
    // RFC822 or BODY[] with a string value wins, and a NIL value leaves text as none.
    for (std::size_t i = 0; i + 1 < items->items.size(); i += 2) {
        Value& key = items->items[i];
        Value& value = items->items[i + 1];
        if (key.kind == Value::Kind::Atom && is_message_item(key.text) && value.kind == Value::Kind::String) {
            message.text = std::move(value.text);
            break;
        }
    }
    return message;
}

platform::Expected<std::optional<ListedMailbox>> parse_list(Frame frame)
{
    if (response_kind(frame) != ResponseKind::Untagged)
        return std::nullopt;
    std::string_view line = frame.lines[0];
    std::size_t position = 1;
    if (!equals_ignoring_case(word_at(line, position), "LIST"))
        return std::nullopt;
    auto malformed = [&](std::string_view why) {
        return std::unexpected(fmt::format("malformed LIST response: {}: {}", why, excerpt(line)));
    };
    Cursor cursor(frame, 0, position);
    if (!cursor.at('('))
        return malformed("no attributes");
    // The first value is the list of attributes, for example (\HasNoChildren \Sent).
    auto attributes = cursor.value(0);
    if (!attributes)
        return malformed(attributes.error());
    ListedMailbox mailbox;
    for (Value& attribute : attributes->items) {
        if (attribute.kind != Value::Kind::Atom)
            return malformed("an attribute that is not an atom");
        mailbox.attributes.push_back(std::move(attribute.text));
    }
    auto delimiter = cursor.value(0);
    // The delimiter is a quoted character or NIL when the server has no hierarchy.
    if (!delimiter || (delimiter->kind != Value::Kind::String && delimiter->kind != Value::Kind::Nil))
        return malformed("no hierarchy delimiter");
    // A name spelt NIL comes back as Nil and keeps its text "NIL", which is why only List is
    // refused.
    auto name = cursor.value(0);
    // An astring: an atom (a name spelt NIL included), a quoted string or a literal.
    if (!name || name->kind == Value::Kind::List)
        return malformed("no mailbox name");
    mailbox.name = std::move(name->text);
    return mailbox;
}

bool has_attribute(ListedMailbox const& mailbox, std::string_view attribute)
{
    for (auto const& held : mailbox.attributes)
        if (equals_ignoring_case(held, attribute))
            return true;
    return false;
}

bool is_base64(std::string_view text)
{
    // "dGVzdA==" passes. "dG=zdA==" fails because a letter follows padding, and "dGVzd" fails on
    // its length. An empty text passes.
    if (text.size() % 4 != 0)
        return false;
    std::size_t padding = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
        if (c == '=') {
            ++padding;
            continue;
        }
        if (!letter || padding > 0)
            return false;
    }
    return padding <= 2;
}

}

/*
 * Turns an HTML body into plain text in one forward scan. html_to_text finds each "<", gives the
 * text before it to Renderer and maps the tag to a line break, a blank line, a cell space or
 * nothing. It skips comments up to "-->" and hidden elements up to their closing tag. Renderer
 * decodes character references, folds runs of blanks into one space outside pre, and holds block
 * breaks back until the next text, so that no breaks lead the output. finish trims the trailing
 * blanks and line ends and hands the output over.
 */
#include "pipeline/mime/html_text.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <iterator>

namespace pipeline {

namespace {

bool is_ascii_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

char ascii_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool starts_with_ci(std::string_view text, std::size_t at, std::string_view prefix)
{
    // `at` must not exceed text.size(), and `prefix` must be lower-case, since only the text side
    // is lowered before comparing.
    if (text.size() - at < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (ascii_lower(text[at + i]) != prefix[i])
            return false;
    }
    return true;
}

// Elements whose content is never text.
constexpr std::array<std::string_view, 6> kHiddenElements = { "script", "style", "head", "title", "template", "noscript" };

// Elements that stand on lines of their own; p, headings and the like also get a blank line.
constexpr std::array<std::string_view, 27> kLineElements = { "address", "article", "aside", "blockquote", "dd", "div",
    "dl", "dt", "fieldset", "figcaption", "figure", "footer", "form", "header", "hr", "li", "main", "nav", "ol", "pre",
    "section", "table", "tbody", "thead", "tfoot", "tr", "ul" };
constexpr std::array<std::string_view, 7> kParagraphElements = { "p", "h1", "h2", "h3", "h4", "h5", "h6" };

template<std::size_t N>
bool is_one_of(std::string_view name, std::array<std::string_view, N> const& names)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

struct NamedReference {
    std::string_view name; // as written after "&", with its ";" where the table has one
    char32_t first;
    char32_t second; // 0: none
};

// Every name of the WHATWG table, sorted by bytes.
constexpr NamedReference kNamedReferences[] = {
#include "pipeline/mime/html_entities.inc"
};
// find_reference searches with lower_bound, so a table out of byte order fails to compile instead
// of missing names.
static_assert(std::is_sorted(std::begin(kNamedReferences), std::end(kNamedReferences),
    [](NamedReference const& a, NamedReference const& b) { return a.name < b.name; }));

constexpr std::size_t kLongestName = 32;   // "CounterClockwiseContourIntegral;"
constexpr std::size_t kLongestLegacy = 6; // of the names also read without ";" ("middot")

// A binary search for an exact, case-sensitive match of the whole name; null on a miss.
NamedReference const* find_reference(std::string_view name)
{
    auto const* found = std::lower_bound(std::begin(kNamedReferences), std::end(kNamedReferences), name,
        [](NamedReference const& reference, std::string_view key) { return reference.name < key; });
    return found != std::end(kNamedReferences) && found->name == name ? found : nullptr;
}

bool is_ascii_alphanumeric(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Zero, surrogates and values above 0x10FFFF become U+FFFD. For example, 0x20AC takes the
// three-byte branch and gives E2 82 AC.
void append_utf8(std::string& out, char32_t value)
{
    if (value == 0 || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF)
        value = U'\uFFFD';
    if (value < 0x80) {
        out += static_cast<char>(value);
    } else if (value < 0x800) {
        out += static_cast<char>(0xC0 | (value >> 6));
        out += static_cast<char>(0x80 | (value & 0x3F));
    } else if (value < 0x10000) {
        out += static_cast<char>(0xE0 | (value >> 12));
        out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (value & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (value >> 18));
        out += static_cast<char>(0x80 | ((value >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (value & 0x3F));
    }
}

// Decodes the reference at html[at] == '&' into `out`; returns the bytes consumed, or 0 when
// it is no reference (the '&' is then literal).
std::size_t decode_reference(std::string_view html, std::size_t at, std::string& out)
{
    // A numeric reference needs its ";" within the 12 bytes after "&", or the "&" stays literal.
    // For "&#x41;" the name is "#x41", the digits are "41", the value is 65, so "A" is written and
    // 6 bytes are consumed.
    if (at + 1 < html.size() && html[at + 1] == '#') {
        constexpr std::size_t kLongest = 12; // "&#x10FFFF;" fits
        std::size_t end = html.substr(at + 1, kLongest).find(';');
        if (end == std::string_view::npos)
            return 0;
        end += at + 1;
        std::string_view name = html.substr(at + 1, end - at - 1);
        // The name still holds the "#", so "&#;" is too short and stays text.
        if (name.size() < 2)
            return 0;
        bool hex = name[1] == 'x' || name[1] == 'X';
        std::string_view digits = name.substr(hex ? 2 : 1);
        if (digits.empty())
            return 0;
        std::uint32_t value = 0;
        for (char c : digits) {
            int digit;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if (hex && ascii_lower(c) >= 'a' && ascii_lower(c) <= 'f')
                digit = ascii_lower(c) - 'a' + 10;
            else
                return 0;
            // The clamp keeps a long digit run from overflowing; 0x110000 is above 0x10FFFF, so
            // append_utf8 writes U+FFFD.
            value = std::min<std::uint32_t>(value * (hex ? 16 : 10) + digit, 0x110000);
        }
        append_utf8(out, value);
        return end - at + 1;
    }
    // WHATWG HTML "named character reference state" in text: the longest name of the table
    // that the text starts with; those also listed without ";" match without it ("&notit;"
    // gives "\u00ACit;"). No name: the "&" is text.
    std::size_t run = 0;
    // The run may reach kLongestName + 1, so a run too long for any name fails the test below.
    while (run <= kLongestName && at + 1 + run < html.size() && is_ascii_alphanumeric(html[at + 1 + run]))
        ++run;
    // The looked-up name is the run plus its ";". For example, "&amp;" has a run of 3, looks up
    // "amp;" and consumes 5 bytes.
    if (run > 0 && run < kLongestName && at + 1 + run < html.size() && html[at + 1 + run] == ';') {
        if (auto const* reference = find_reference(html.substr(at + 1, run + 1))) {
            append_utf8(out, reference->first);
            if (reference->second != 0)
                append_utf8(out, reference->second);
            return run + 2;
        }
    }
    // A fallback without ";": prefixes of the run from six bytes down to two, longest first. A
    // match consumes the "&" and the prefix, and what follows it stays text.
    for (std::size_t length = std::min(run, kLongestLegacy); length >= 2; --length) {
        if (auto const* reference = find_reference(html.substr(at + 1, length))) {
            append_utf8(out, reference->first);
            if (reference->second != 0)
                append_utf8(out, reference->second);
            return length + 1;
        }
    }
    return 0;
}

// Collects the text. m_space marks a pending single blank, m_pending_breaks holds the largest
// break asked for since the last text, and m_pre counts open pre elements.
class Renderer {
public:
    // A reference is decoded only if it ends by `to`, so it is never read across a tag. Inside
    // pre, "\r" is dropped, "\n" breaks the line and other blanks are kept.
    void text(std::string_view html, std::size_t from, std::size_t to)
    {
        for (std::size_t i = from; i < to;) {
            char c = html[i];
            if (c == '&') {
                std::string decoded;
                if (std::size_t used = decode_reference(html, i, decoded); used != 0 && i + used <= to) {
                    put(decoded);
                    i += used;
                    continue;
                }
            }
            if (is_ascii_space(c) && m_pre == 0) {
                m_space = true;
                ++i;
                continue;
            }
            if (c == '\r' && m_pre > 0) {
                ++i;
                continue;
            }
            if (c == '\n' && m_pre > 0) {
                line_break();
                ++i;
                continue;
            }
            put(std::string_view(&html[i], 1));
            ++i;
        }
    }

    // `breaks` is 1 for a line break, 2 for a blank line.
    void block(int breaks)
    {
        m_space = false;
        if (m_out.empty())
            return;
        m_pending_breaks = std::max(m_pending_breaks, breaks);
    }

    // Unlike block, the newline is written at once, so two br tags give two line ends; breaks
    // still pending are cleared.
    void line_break()
    {
        m_space = false;
        if (m_out.empty())
            return;
        trim_trailing_blanks();
        m_out += '\n';
        m_pending_breaks = 0;
    }

    void enter_pre() { ++m_pre; }
    // The floor at zero keeps a stray closing pre from turning whitespace folding off early.
    void leave_pre() { m_pre = std::max(0, m_pre - 1); }

    std::string finish()
    {
        trim_trailing_blanks();
        while (!m_out.empty() && m_out.back() == '\n')
            m_out.pop_back();
        return std::move(m_out);
    }

private:
    // Pending breaks count the line ends already written. A br followed by a p has one "\n" in
    // place and 2 pending, so one more is added. The pending blank is written only inside a line.
    void put(std::string_view piece)
    {
        if (m_pending_breaks > 0) {
            trim_trailing_blanks();
            std::size_t have = 0;
            while (have < m_out.size() && m_out[m_out.size() - 1 - have] == '\n')
                ++have;
            for (std::size_t i = have; i < static_cast<std::size_t>(m_pending_breaks); ++i)
                m_out += '\n';
            m_pending_breaks = 0;
            m_space = false;
        } else if (m_space && !m_out.empty() && m_out.back() != '\n') {
            m_out += ' ';
        }
        m_space = false;
        m_out += piece;
    }

    void trim_trailing_blanks()
    {
        while (!m_out.empty() && m_out.back() == ' ')
            m_out.pop_back();
    }

    std::string m_out;
    int m_pending_breaks = 0;
    int m_pre = 0;
    bool m_space = false;
};

// Only the name, its direction and the end are kept; attributes are stepped over.
struct Tag {
    std::string name; // lower-case, empty for no tag
    bool closing = false;
    std::size_t end = 0; // one past '>'
};

// Reads the tag at html[at] == '<'. Quoted attribute values may hold '>'.
Tag read_tag(std::string_view html, std::size_t at)
{
    Tag tag;
    std::size_t i = at + 1;
    if (i < html.size() && html[i] == '/') {
        tag.closing = true;
        ++i;
    }
    while (i < html.size() && (std::isalnum(static_cast<unsigned char>(html[i])) || html[i] == '-' || html[i] == ':')) {
        tag.name += ascii_lower(html[i]);
        ++i;
    }
    char quote = 0;
    for (; i < html.size(); ++i) {
        char c = html[i];
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            tag.end = i + 1;
            return tag;
        }
    }
    tag.end = html.size();
    return tag;
}

// Where the hidden element that opened before `from` ends: after its closing tag, or the end.
std::size_t skip_hidden(std::string_view html, std::size_t from, std::string_view name)
{
    for (std::size_t i = html.find('<', from); i != std::string_view::npos; i = html.find('<', i + 1)) {
        if (i + 1 < html.size() && html[i + 1] == '/' && starts_with_ci(html, i + 2, name)) {
            std::size_t after = i + 2 + name.size();
            if (after >= html.size() || html[after] == '>' || is_ascii_space(html[after]) || html[after] == '/')
                return read_tag(html, i).end;
        }
    }
    return html.size();
}

}

std::string html_to_text(std::string_view html)
{
    Renderer renderer;
    std::size_t i = 0;
    while (i < html.size()) {
        std::size_t open = html.find('<', i);
        if (open == std::string_view::npos) {
            renderer.text(html, i, html.size());
            break;
        }
        renderer.text(html, i, open);
        // A comment left open swallows the rest of the input.
        if (html.compare(open, 4, "<!--") == 0) {
            std::size_t close = html.find("-->", open + 4);
            i = close == std::string_view::npos ? html.size() : close + 3;
            continue;
        }
        char next = open + 1 < html.size() ? html[open + 1] : '\0';
        // A "<" before anything other than a letter, "/", "!" or "?" is text, as in "a < b".
        bool markup = std::isalpha(static_cast<unsigned char>(next)) || next == '/' || next == '!' || next == '?';
        if (!markup) {
            renderer.text(html, open, open + 1); // a lone '<' is text
            i = open + 1;
            continue;
        }
        Tag tag = read_tag(html, open);
        i = tag.end;
        if (tag.name.empty())
            continue; // <!DOCTYPE>, <?xml?>, </ >
        // Only an opening tag skips content; a stray closing tag of a hidden element is ignored.
        if (!tag.closing && is_one_of(tag.name, kHiddenElements)) {
            i = skip_hidden(html, i, tag.name);
            continue;
        }
        if (tag.name == "br") {
            renderer.line_break();
        } else if (is_one_of(tag.name, kParagraphElements)) {
            renderer.block(2);
        } else if (is_one_of(tag.name, kLineElements)) {
            renderer.block(1);
            // Both the opening and the closing pre give a line break before the depth changes.
            if (tag.name == "pre")
                tag.closing ? renderer.leave_pre() : renderer.enter_pre();
        } else if (tag.name == "td" || tag.name == "th") {
            // The space goes through text, so it sets the pending blank: cells end up one space
            // apart, and none is written at the start of a line.
            if (!tag.closing)
                renderer.text(" ", 0, 1);
        }
    }
    return renderer.finish();
}

}

#include "pipeline/scrubber/boilerplate.hpp"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/text.hpp"

namespace pipeline::scrubber {

namespace text = platform::text;

namespace {

// Enough of the line, lower-cased, to compare with any prefix: every code point lowers to at
// least one, so the first code points decide the first bytes (the context-sensitive final sigma
// only ever yields a non-ASCII letter, which no prefix holds).
std::string lower_head(std::string_view line, std::size_t code_points)
{
    std::size_t at = 0;
    for (std::size_t n = 0; n < code_points && at < line.size(); ++n)
        text::decode_code_point(line, at);
    return text::to_lower_full(line.substr(0, at));
}

// A word of a signed name: an upper-case letter, then letters and marks, with inner apostrophes,
// hyphens or full stops ("O'Brien", "Jean-Luc", "J.").
bool is_name_word(std::string_view word)
{
    std::size_t at = 0;
    if (word.empty() || !text::is_uppercase(text::decode_code_point(word, at)))
        return false;
    while (at < word.size()) {
        char32_t c = text::decode_code_point(word, at);
        bool joiner = c == '\'' || c == U'\u2019' || c == '-' || c == '.';
        if (!(text::is_alphabetic(c) || text::is_mark_nonspacing(c) || joiner))
            return false;
    }
    return true;
}

bool is_letter_or_digit(char32_t c)
{
    return text::is_alphabetic(c) || text::is_numeric(c);
}

// What may follow a sign-off prefix on its line: punctuation and at most three name words or
// placeholders ("," / ", Ann Lee" / ", [PERSON_0]!"). A sentence ("Thanks, I will check.") is not
// a sign-off, and neither is a longer word that merely starts with the prefix.
bool is_signoff_rest(std::string_view rest)
{
    if (!rest.empty()) {
        std::size_t at = 0;
        if (is_letter_or_digit(text::decode_code_point(rest, at)))
            return false;
    }
    std::size_t names = 0;
    // Word by word as split_words cuts them, so that a sentence fails at its first small word.
    for (std::size_t at = 0; at < rest.size();) {
        std::size_t word_start = at;
        if (text::is_white_space(text::decode_code_point(rest, at)))
            continue;
        std::size_t word_end = rest.size();
        while (at < rest.size()) {
            std::size_t here = at;
            if (text::is_white_space(text::decode_code_point(rest, at))) {
                word_end = here;
                break;
            }
        }
        std::string_view word = rest.substr(word_start, word_end - word_start);
        // The word without the punctuation around it.
        std::size_t start = word.size(), end = 0;
        for (std::size_t next = 0; next < word.size();) {
            std::size_t here = next;
            char32_t c = text::decode_code_point(word, next);
            if (is_letter_or_digit(c) || c == '[' || c == ']') {
                start = std::min(start, here);
                end = next;
            }
        }
        if (start >= end)
            continue; // punctuation only
        std::string_view core = word.substr(start, end - start);
        bool placeholder = core.size() >= 2 && core.front() == '[' && core.back() == ']';
        if (!placeholder && !is_name_word(core))
            return false;
        if (++names > 3)
            return false;
    }
    return true;
}

// The byte length of the first `code_points` code points of `line`.
std::size_t head_bytes(std::string_view line, std::size_t code_points)
{
    std::size_t at = 0;
    for (std::size_t n = 0; n < code_points && at < line.size(); ++n)
        text::decode_code_point(line, at);
    return at;
}

// Where the line starting at `start` ends and the next begins, as split_lines cuts them: the
// content loses its "\n" and one "\r" before it; the last piece stays as it is.
struct Line {
    std::string_view content;
    std::size_t next;
};

Line line_at(std::string_view text, std::size_t start)
{
    auto const* newline = static_cast<char const*>(std::memchr(text.data() + start, '\n', text.size() - start));
    if (newline == nullptr)
        return { text.substr(start), text.size() };
    auto end = static_cast<std::size_t>(newline - text.data());
    std::size_t next = end + 1;
    if (end > start && text[end - 1] == '\r')
        --end;
    return { text.substr(start, end - start), next };
}

// text::trim_start, with ASCII white space skipped without decoding.
std::string_view trim_start_fast(std::string_view line)
{
    for (std::size_t at = 0; at < line.size(); ++at) {
        auto byte = static_cast<unsigned char>(line[at]);
        if (byte == ' ' || (byte >= '\t' && byte <= '\r'))
            continue;
        return byte < 0x80 ? line.substr(at) : text::trim_start(line.substr(at));
    }
    return line.substr(line.size());
}

char ascii_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

// Whether the lower-cased head of a trim-start line (lower_head) begins with a lower-case ASCII
// prefix, without lower-casing it in most cases. ASCII bytes compare as their ASCII lower case. At
// the first non-ASCII character the prefix needs an ASCII byte, so a character whose lower case
// does not begin with one (nearly all: the context of a final sigma yields no ASCII either) fails
// every prefix; one that does ("\u212A" -> "k") leaves the answer to the lower-cased head.
class HeadMatcher {
public:
    HeadMatcher(std::string_view start, std::size_t code_points)
        : m_start(start)
        , m_code_points(code_points)
    {
    }

    bool starts_with(std::string_view prefix)
    {
        for (std::size_t i = 0; i < prefix.size(); ++i) {
            if (i >= m_start.size())
                return false;
            if (static_cast<unsigned char>(m_start[i]) >= 0x80)
                return lowered_starts_with(i, prefix);
            if (ascii_lower(m_start[i]) != prefix[i])
                return false;
        }
        return true;
    }

private:
    // The first non-ASCII byte of the line is at `at`, and the prefix matched up to it.
    bool lowered_starts_with(std::size_t at, std::string_view prefix)
    {
        if (m_rest == Rest::Unknown) {
            std::u32string lower = text::to_lower_full(text::decode_code_point(m_start, at));
            m_rest = lower.empty() || lower.front() < 0x80 ? Rest::Lowered : Rest::NotAscii;
            if (m_rest == Rest::Lowered)
                m_head = lower_head(m_start, m_code_points);
        }
        return m_rest == Rest::Lowered && std::string_view(m_head).starts_with(prefix);
    }

    enum class Rest : unsigned char {
        Unknown,
        NotAscii,
        Lowered,
    };

    std::string_view m_start;
    std::size_t m_code_points;
    Rest m_rest = Rest::Unknown;
    std::string m_head;
};

template<std::size_t N>
constexpr std::size_t longest_of(std::array<std::string_view, N> const& prefixes)
{
    std::size_t longest = 0;
    for (auto prefix : prefixes)
        longest = std::max(longest, prefix.size());
    return longest;
}

// The bytes a trim-start line can begin with when it starts with one of the (lower-case, not
// empty) prefixes: their first letters in either case, and every non-ASCII byte, whose character
// may lower into ASCII.
template<std::size_t N>
constexpr std::array<bool, 256> lead_bytes_of(std::array<std::string_view, N> const& prefixes)
{
    std::array<bool, 256> lead {};
    for (auto prefix : prefixes) {
        auto first = static_cast<unsigned char>(prefix.front());
        lead[first] = true;
        if (first >= 'a' && first <= 'z')
            lead[first - ('a' - 'A')] = true;
    }
    for (std::size_t byte = 0x80; byte < lead.size(); ++byte)
        lead[byte] = true;
    return lead;
}

constexpr auto kSignoffLeads = lead_bytes_of(kSignoffPrefixes);
constexpr auto kDisclaimerLeads = lead_bytes_of(kDisclaimerPrefixes);

bool may_lead(std::array<bool, 256> const& lead, std::string_view start)
{
    return !start.empty() && lead[static_cast<unsigned char>(start.front())];
}

// Whether the lower-cased head of the trim-start line `start` begins with one of the prefixes.
bool has_prefix_ci(std::string_view start, std::span<std::string_view const> prefixes, std::size_t longest)
{
    HeadMatcher head(start, longest);
    for (auto prefix : prefixes)
        if (head.starts_with(prefix))
            return true;
    return false;
}

bool is_signoff_line(std::string_view line)
{
    std::string_view start = trim_start_fast(line);
    if (!may_lead(kSignoffLeads, start))
        return false;
    HeadMatcher head(start, longest_of(kSignoffPrefixes));
    for (auto prefix : kSignoffPrefixes) {
        if (!head.starts_with(prefix))
            continue;
        // Every prefix is ASCII and a code point that lowers into it lowers to one ASCII
        // letter, so the prefix spans as many code points of the line as it has bytes.
        return is_signoff_rest(start.substr(head_bytes(start, prefix.size())));
    }
    return false;
}

bool is_disclaimer_line(std::string_view line)
{
    std::string_view start = trim_start_fast(line);
    return may_lead(kDisclaimerLeads, start) && has_prefix_ci(start, kDisclaimerPrefixes, longest_of(kDisclaimerPrefixes));
}

bool is_reply_header(std::string_view line)
{
    std::string_view start = trim_start_fast(line);
    return start.starts_with("On ") && start.ends_with("wrote:");
}

// The three lines after a "From:" line, lower-cased and joined, name the other forward fields.
bool names_forward_fields(std::span<std::string_view const, 3> lines)
{
    std::string joined;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        if (k > 0)
            joined += ' ';
        joined += text::to_lower_full(text::trim_start(lines[k]));
    }
    return joined.find("sent:") != std::string::npos && joined.find("to:") != std::string::npos
        && joined.find("subject:") != std::string::npos;
}

// Where strip_boilerplate cuts `text`. Its steps run one after the other, each over the text
// before the cut of the one before: the earliest sign-off line, then the history marker, then
// the first reply header, forward header or disclaimer line. That is one walk over the lines:
// the lines before the first sign-off line, the one holding the marker ending at the marker,
// and the first of them that starts a reply, a forward or a disclaimer. A forward header also
// needs its three following lines in that range and none of them a reply header, which would
// have cut first.
std::size_t boilerplate_cut(std::string_view text)
{
    std::size_t const marker = text.find(kOriginalMessage);
    // The line at `at` as the later steps see it: up to the marker when that lies in it (it
    // holds no line break).
    auto seen = [&](std::size_t at, Line const& line) {
        return marker < line.next ? text.substr(at, marker - at) : line.content;
    };
    auto forward_follows = [&](std::size_t at) {
        std::array<std::string_view, 3> lines;
        for (auto& follow : lines) {
            if (at >= text.size() || marker <= at)
                return false;
            Line line = line_at(text, at);
            if (is_signoff_line(line.content))
                return false;
            follow = seen(at, line);
            if (is_reply_header(follow))
                return false;
            at = line.next;
        }
        return names_forward_fields(lines);
    };
    for (std::size_t at = 0; at < text.size();) {
        Line line = line_at(text, at);
        if (is_signoff_line(line.content))
            return at;
        bool const last = marker < line.next;
        std::string_view content = seen(at, line);
        if (is_reply_header(content) || is_disclaimer_line(content))
            return at;
        if (!last && trim_start_fast(content).starts_with("From:") && forward_follows(line.next))
            return at;
        if (last)
            return marker;
        at = line.next;
    }
    return text.size();
}

bool has_quoted_line(std::string_view text)
{
    for (std::size_t at = text.find('>'); at != std::string_view::npos; at = text.find('>', at + 1))
        if (at == 0 || text[at - 1] == '\n')
            return true;
    return false;
}

// Appends the lines of `text` that do not start with ">", joined with "\n".
void append_unquoted(std::string& out, std::string_view text)
{
    bool first = true;
    for (std::size_t at = 0; at < text.size();) {
        Line line = line_at(text, at);
        at = line.next;
        if (line.content.starts_with('>'))
            continue;
        if (!first)
            out += '\n';
        out.append(line.content);
        first = false;
    }
}

// Where the first "\n" at or after `at` is that one of the body cut markers' second bytes
// follows ("-", "S" or "G"); npos when there is none.
std::size_t find_marker_lead(std::string_view body, std::size_t at)
{
    auto const* data = body.data();
    std::size_t const size = body.size();
    auto follows = [](char c) { return c == '-' || c == 'S' || c == 'G'; };
#if defined(__SSE2__)
    __m128i const newline = _mm_set1_epi8('\n');
    __m128i const dash = _mm_set1_epi8('-');
    __m128i const s = _mm_set1_epi8('S');
    __m128i const g = _mm_set1_epi8('G');
    while (at + 17 <= size) {
        __m128i here = _mm_loadu_si128(reinterpret_cast<__m128i const*>(data + at));
        __m128i next = _mm_loadu_si128(reinterpret_cast<__m128i const*>(data + at + 1));
        __m128i lead = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(next, dash), _mm_cmpeq_epi8(next, s)), _mm_cmpeq_epi8(next, g));
        auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(here, newline), lead)));
        if (mask != 0)
            return at + static_cast<std::size_t>(__builtin_ctz(mask));
        at += 16;
    }
#endif
    for (; at + 1 < size; ++at)
        if (data[at] == '\n' && follows(data[at + 1]))
            return at;
    return std::string_view::npos;
}

}

std::string_view cut_at_markers(std::string_view body)
{
    // Each search is in what the ones before left, so a marker cuts at its first place in the
    // whole body when that place ends before the cut so far, and not at all otherwise. All of
    // them start with "\n"; nothing at or after the first marker's place can cut any more.
    std::array<std::size_t, kBodyCutMarkers.size()> first;
    first.fill(std::string_view::npos);
    std::size_t missing = first.size();
    for (std::size_t at = find_marker_lead(body, 0); at != std::string_view::npos; at = find_marker_lead(body, at + 1)) {
        for (std::size_t m = 0; m < first.size(); ++m) {
            if (first[m] == std::string_view::npos && body.substr(at).starts_with(kBodyCutMarkers[m])) {
                first[m] = at;
                --missing;
            }
        }
        if (missing == 0 || first[0] != std::string_view::npos)
            break;
    }
    std::size_t cut = body.size();
    for (std::size_t m = 0; m < first.size(); ++m)
        if (first[m] != std::string_view::npos && first[m] + kBodyCutMarkers[m].size() <= cut)
            cut = first[m];
    return body.substr(0, cut);
}

std::optional<std::size_t> find_line_prefix_ci(std::string_view text, std::span<std::string_view const> prefixes)
{
    std::size_t longest = 0;
    for (auto prefix : prefixes)
        longest = std::max(longest, prefix.size());
    for (std::size_t at = 0; at < text.size();) {
        Line line = line_at(text, at);
        if (has_prefix_ci(trim_start_fast(line.content), prefixes, longest))
            return at;
        at = line.next;
    }
    return std::nullopt;
}

std::optional<std::size_t> find_signoff_line(std::string_view text)
{
    for (std::size_t at = 0; at < text.size();) {
        Line line = line_at(text, at);
        if (is_signoff_line(line.content))
            return at;
        at = line.next;
    }
    return std::nullopt;
}

std::string strip_boilerplate(std::string_view text)
{
    return std::string(text::trim(text.substr(0, boilerplate_cut(text))));
}

namespace {

// The body cut at its markers and boilerplate, trimmed: a stretch of the body.
std::string_view kept_of_body(std::string_view body)
{
    std::string_view cut = text::trim(cut_at_markers(body));
    return text::trim(cut.substr(0, boilerplate_cut(cut)));
}

// Without a "\r" or a quoted line, and with no "\n" at its end, joining the lines gives the
// text back, already trimmed.
bool joins_to_itself(std::string_view kept)
{
    return kept.find('\r') == std::string_view::npos && !has_quoted_line(kept);
}

std::string joined_unquoted(std::string_view kept)
{
    std::string out;
    out.reserve(kept.size());
    append_unquoted(out, kept);
    // Dropped lines can leave white space at either end.
    std::string_view trimmed = text::trim(out);
    if (trimmed.size() != out.size()) {
        auto offset = static_cast<std::size_t>(trimmed.data() - out.data());
        out.resize(offset + trimmed.size());
        out.erase(0, offset);
    }
    return out;
}

}

std::string finish_body(std::string_view body)
{
    std::string_view kept = kept_of_body(body);
    return joins_to_itself(kept) ? std::string(kept) : joined_unquoted(kept);
}

void finish_body_in_place(std::string& body)
{
    std::string_view kept = kept_of_body(body);
    if (!joins_to_itself(kept)) {
        body = joined_unquoted(kept);
        return;
    }
    if (kept.empty()) {
        body.clear();
        return;
    }
    auto offset = static_cast<std::size_t>(kept.data() - body.data());
    body.resize(offset + kept.size());
    body.erase(0, offset);
}

}

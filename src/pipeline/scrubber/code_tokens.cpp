/*
 * Finds tokens separated by white space that look like identifiers, codes or long numbers,
 * replaces each with kRedactedId and appends one record per replacement.
 * redact_code_like_tokens_in_place uses find_unusual_byte to jump past stretches where every token
 * is only ASCII letters and plain punctuation. Every other token is trimmed of surrounding quotes,
 * brackets and punctuation and then judged by is_code_like. is_code_like collects trait bits for
 * all the token's characters in one pass and decides by length, digit count, letter case and a few
 * exceptions (ordinals, versions, file names, amounts, percentages). The copying variant wraps the
 * in-place one.
 */
#include "pipeline/scrubber/code_tokens.hpp"

#include <array>

#include "platform/byte_scan.hpp"

#include "platform/text.hpp"

namespace pipeline::scrubber {

namespace text = platform::text;

namespace {

// Both trim sets are ASCII only, so trimming byte by byte never splits a UTF-8 character.
constexpr std::string_view kLeadingTrim = "\"'(<{";
constexpr std::string_view kTrailingTrim = ".,;:!?\"')>}";
// Characters in this set do not count as kOtherChar in is_code_like.
constexpr std::string_view kPlainPunctuation = "-_.,;:!?'\"";
// UTF-8 texts, matched as byte prefixes of the token in is_amount.
constexpr std::string_view kCurrencySigns[] = { "$", "\u20AC", "\u00A3" };

struct ByteTable {
    bool in[256] = {};
};

// Built at compile time: one flag per byte value, set for each byte of `set`.
constexpr ByteTable table_of(std::string_view set)
{
    ByteTable table;
    for (char c : set)
        table.in[static_cast<unsigned char>(c)] = true;
    return table;
}

constexpr ByteTable kLeadingTable = table_of(kLeadingTrim);
constexpr ByteTable kTrailingTable = table_of(kTrailingTrim);

inline bool in_table(ByteTable const& table, char c)
{
    return table.in[static_cast<unsigned char>(c)];
}

// Moves `at` past the character there; true when it is white space.
inline bool step_white_space(std::string_view s, std::size_t& at)
{
    // ASCII white space is space and tab through carriage return; only a non-ASCII byte is
    // decoded, which moves `at` past the whole character.
    auto byte = static_cast<unsigned char>(s[at]);
    if (byte < 0x80) {
        ++at;
        return byte == ' ' || (byte >= '\t' && byte <= '\r');
    }
    return text::is_white_space(text::decode_code_point(s, at));
}

bool is_ascii_digit(char32_t c)
{
    return c >= '0' && c <= '9';
}

constexpr bool in_set(std::string_view set, char32_t c)
{
    return c < 0x80 && set.find(static_cast<char>(c)) != std::string_view::npos;
}

// An empty token passes, since no character fails the test.
bool all_of(std::string_view token, bool (*test)(char32_t))
{
    for (std::size_t at = 0; at < token.size();)
        if (!test(text::decode_code_point(token, at)))
            return false;
    return true;
}

// Digits followed by "st", "nd", "rd" or "th" in any case, such as "21st" or "3RD". A token with
// non-ASCII bytes is lower-cased in full first, because its lower case can change the byte length,
// and the suffix is then taken from that lower case.
bool is_ordinal(std::string_view token)
{
    bool ascii = true;
    for (char c : token)
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) { // lower-casing changes no length then: only the suffix needs it
        if (token.size() < 2)
            return false;
        auto lower = [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); };
        char const suffix[] = { lower(token[token.size() - 2]), lower(token.back()), '\0' };
        std::string_view view(suffix, 2);
        if (view != "st" && view != "nd" && view != "rd" && view != "th")
            return false;
        return all_of(token.substr(0, token.size() - 2), is_ascii_digit);
    }
    std::string lower = text::to_lower_full(token);
    std::string_view view = lower;
    if (view.size() < 2)
        return false;
    auto suffix = view.substr(view.size() - 2);
    if (suffix != "st" && suffix != "nd" && suffix != "rd" && suffix != "th")
        return false;
    return all_of(view.substr(0, view.size() - 2), is_ascii_digit);
}

// Only "v" or "V" and a digit are checked; "v2.1-beta" passes as well.
bool is_version(std::string_view token)
{
    return token.size() >= 2 && (token[0] == 'v' || token[0] == 'V') && token[1] >= '0' && token[1] <= '9';
}

// The part after the last dot must be 2 to 4 letters: "report.pdf" and "notes.docx" pass; "main.c"
// and "v1.2" do not.
bool is_file_name(std::string_view token)
{
    auto dot = token.rfind('.');
    if (dot == std::string_view::npos)
        return false;
    auto extension = token.substr(dot + 1);
    return extension.size() >= 2 && extension.size() <= 4 && all_of(extension, text::is_alphabetic);
}

// A currency sign followed only by digits, commas and full stops, such as "$1,200.50".
bool is_amount(std::string_view token)
{
    for (auto sign : kCurrencySigns) {
        if (token.starts_with(sign)) {
            for (char c : token.substr(sign.size()))
                if (!(c >= '0' && c <= '9') && c != ',' && c != '.')
                    return false;
            return true;
        }
    }
    return false;
}

// Digits and full stops before a final "%", such as "12.5%".
bool is_percentage(std::string_view token)
{
    if (!token.ends_with('%'))
        return false;
    for (char c : token.substr(0, token.size() - 1))
        if (!(c >= '0' && c <= '9') && c != '.')
            return false;
    return true;
}

// What a character tells about the token holding it, as bits to OR together.
enum TokenTraits : unsigned {
    kDigit = 1, // an ASCII digit (the low bit, so that the traits count digits too)
    kNotDigit = 1 << 1,
    kNotDashOrDigit = 1 << 2, // neither an ASCII digit nor "-" nor "_"
    kAlpha = 1 << 3,
    kUpper = 1 << 4,
    kLower = 1 << 5,
    kOtherChar = 1 << 6, // neither alphanumeric nor plain punctuation
    kColon = 1 << 7,
    kW = 1 << 8,
    kAt = 1 << 9,
};

// Each ASCII byte gets exactly one of kDigit and kNotDigit, so the low bit of a byte's traits is 1
// for a digit and 0 otherwise.
constexpr std::array<unsigned short, 128> kAsciiTraits = [] {
    std::array<unsigned short, 128> traits {};
    for (unsigned byte = 0; byte < traits.size(); ++byte) {
        bool is_digit = byte >= '0' && byte <= '9';
        bool is_upper = byte >= 'A' && byte <= 'Z';
        bool is_lower = byte >= 'a' && byte <= 'z';
        unsigned t = is_digit ? kDigit : kNotDigit;
        if (!(is_digit || byte == '-' || byte == '_'))
            t |= kNotDashOrDigit;
        if (is_upper || is_lower)
            t |= kAlpha;
        if (is_upper)
            t |= kUpper;
        if (is_lower)
            t |= kLower;
        // For example "#", "/", "=", "$" and "%" set kOtherChar, while "-", "_" and "." do not.
        if (!(is_upper || is_lower || is_digit) && !in_set(kPlainPunctuation, byte))
            t |= kOtherChar;
        if (byte == ':')
            t |= kColon;
        if (byte == 'w')
            t |= kW;
        if (byte == '@')
            t |= kAt;
        traits[byte] = static_cast<unsigned short>(t);
    }
    return traits;
}();

}

bool is_code_like(std::string_view token)
{
    std::size_t length = token.size();
    // Tokens of at most three bytes are never code-like.
    if (length <= 3)
        return false;
    // Placeholders in brackets, such as "[PERSON_0]", are left as they are.
    if (token.front() == '[' && token.back() == ']')
        return false;

    unsigned seen = 0; // the TokenTraits of the characters
    std::size_t digits = 0;
    for (std::size_t at = 0; at < token.size();) {
        auto byte = static_cast<unsigned char>(token[at]);
        if (byte < 0x80) { // the common case, without the Unicode tables
            ++at;
            seen |= kAsciiTraits[byte];
            // Adds 1 for each ASCII digit, because kDigit is the low bit.
            digits += kAsciiTraits[byte] & kDigit;
            continue;
        }
        char32_t c = text::decode_code_point(token, at);
        bool is_alpha = text::is_alphabetic(c);
        // A non-ASCII character never counts as a digit; a numeric one only keeps kOtherChar from
        // being set.
        seen |= kNotDigit | kNotDashOrDigit;
        seen |= is_alpha ? kAlpha : 0u;
        seen |= text::is_uppercase(c) ? kUpper : 0u;
        seen |= text::is_lowercase(c) ? kLower : 0u;
        seen |= !(is_alpha || text::is_numeric(c)) ? kOtherChar : 0u;
    }
    // Any token that holds "@" is not code-like.
    if ((seen & kAt) != 0)
        return false;
    bool const alpha = (seen & kAlpha) != 0, digit = (seen & kDigit) != 0, upper = (seen & kUpper) != 0,
               lower = (seen & kLower) != 0, other = (seen & kOtherChar) != 0;
    bool const all_digits = (seen & kNotDigit) == 0, dash_digits = (seen & kNotDashOrDigit) == 0;
    bool const colon = (seen & kColon) != 0, w = (seen & kW) != 0; // worth looking for "://" and "www." only then
    if ((colon && token.find("://") != std::string_view::npos) || (w && token.find("www.") != std::string_view::npos))
        return false;

    // Only digits: code-like when longer than seven or starting with zero, so "12345678" and
    // "0042" are, and "2024" is not.
    if (all_digits)
        return length > 7 || token.front() == '0';
    // More than five digits mixed only with "-" or "_": "12-34-56" has six digits and is
    // code-like.
    if (digits > 5 && dash_digits)
        return true;
    if (alpha && digit) {
        if (is_ordinal(token) || is_version(token) || is_file_name(token))
            return false;
        // Letters, all of them lower case, mixed with digits: "abc12345" (eight bytes) is
        // code-like, and "ab12" is not.
        if (!upper)
            return length > 7 || other;
        // With an upper-case letter: "AB123" qualifies through length and digit count, "Abc1de"
        // through lower case and length, and "A1B2" (four bytes, no lower case) does not.
        return (length != 4 && digits > 1) || (lower && length > 5) || other;
    }
    // Letters without digits only count with some other character, as in "foo/bar".
    if (alpha)
        return other;
    if (!digit)
        return false;
    if (!other)
        return false;
    // Digits with other characters, such as "12/34", are code-like unless the token is an amount
    // or a percentage; "$500" is an amount and stays.
    return !(is_amount(token) || is_percentage(token));
}

namespace {

// ASCII bytes by what they are to the token scan: white space; a letter or one of the plain
// punctuation marks every trim leaves alone or takes (a token of only these is never code-like:
// letters without digits and nothing else); anything else.
enum ByteKind : unsigned char {
    kOther,
    kSpace,
    kWordish,
};

// ASCII bytes that are not listed here, including digits, "-", "_" and brackets, are kOther, so a
// token holding any of them is not wordish.
constexpr std::array<ByteKind, 128> kByteKinds = [] {
    std::array<ByteKind, 128> kinds {};
    for (char c : std::string_view(" \t\n\v\f\r"))
        kinds[static_cast<unsigned char>(c)] = kSpace;
    for (int c = 'a'; c <= 'z'; ++c)
        kinds[static_cast<std::size_t>(c)] = kWordish;
    for (int c = 'A'; c <= 'Z'; ++c)
        kinds[static_cast<std::size_t>(c)] = kWordish;
    for (char c : std::string_view(".,;:!?\"'"))
        kinds[static_cast<unsigned char>(c)] = kWordish;
    return kinds;
}();

// Where the first byte at or after `at` is that is neither ASCII white space nor wordish (any
// byte of a non-ASCII character is neither); `size` when there is none. Before it, white space
// is ASCII and every token is wordish.
std::size_t find_unusual_byte(unsigned char const* bytes, std::size_t at, std::size_t size)
{
#if defined(__SSE2__)
    // Sixteen bytes at a time, by ranges.
    auto in_range = [](__m128i v, char low, char span) {
        return platform::simd::in_range(v, static_cast<unsigned char>(low), static_cast<unsigned char>(low + span));
    };
    auto equal = [](__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
    while (size - at >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<__m128i const*>(bytes + at));
        // Setting bit 0x20 folds upper-case letters onto lower case, so one range check covers
        // both cases.
        __m128i usual = in_range(_mm_or_si128(v, _mm_set1_epi8(0x20)), 'a', 'z' - 'a'); // letters
        usual = _mm_or_si128(usual, in_range(v, '\t', '\r' - '\t'));
        // Space, "!" and '"' are three consecutive byte values.
        usual = _mm_or_si128(usual, in_range(v, ' ', '"' - ' ')); // space ! "
        usual = _mm_or_si128(usual, in_range(v, ':', ';' - ':'));
        usual = _mm_or_si128(usual, _mm_or_si128(equal(v, '\''), equal(v, '?')));
        usual = _mm_or_si128(usual, _mm_or_si128(equal(v, ','), equal(v, '.')));
        // The movemask has a bit set for each usual byte; the XOR leaves the unusual ones, and the
        // lowest of them is the first unusual byte.
        if (auto mask = static_cast<unsigned>(_mm_movemask_epi8(usual)) ^ 0xFFFFu; mask != 0)
            return at + static_cast<std::size_t>(__builtin_ctz(mask));
        at += 16;
    }
#endif
    // Handles what is left after the sixteen-byte blocks, or the whole input when SSE2 is not
    // available.
    for (; at < size; ++at)
        if (bytes[at] >= 0x80 || kByteKinds[bytes[at]] == kOther)
            return at;
    return size;
}

}

std::string redact_code_like_tokens(std::string_view input, std::vector<PiiReplacement>& records)
{
    std::string text(input);
    redact_code_like_tokens_in_place(text, records);
    return text;
}

bool redact_code_like_tokens_in_place(std::string& text, std::vector<PiiReplacement>& records)
{
    // `text` is only assigned at the end, so this view and `bytes` stay valid for the whole scan.
    std::string_view const input = text;
    std::string out;
    std::size_t copied = 0;
    std::size_t at = 0;
    auto const* bytes = reinterpret_cast<unsigned char const*>(input.data());
    while (at < input.size()) {
        // Tokens before the first unusual byte are wordish: go to the start of the one holding it.
        std::size_t unusual = find_unusual_byte(bytes, at, input.size());
        // With no unusual byte left, the remaining tokens are all wordish and none of them can be
        // replaced.
        if (unusual >= input.size())
            break;
        // Goes back to the start of the token holding the unusual byte, never before `at`. In "see
        // ab1 now" the unusual "1" is at 6, and the scan goes back to 4.
        while (unusual > at && kByteKinds[bytes[unusual - 1]] != kSpace)
            --unusual;
        at = unusual;

        // The next maximal run of characters that are not white space.
        std::size_t raw_start = at;
        // Skips white space, including non-ASCII white space, which is decoded.
        while (raw_start < input.size()) {
            if (bytes[raw_start] < 0x80) {
                if (kByteKinds[bytes[raw_start]] != kSpace)
                    break;
                ++raw_start;
                continue;
            }
            std::size_t next = raw_start;
            if (!step_white_space(input, next))
                break;
            raw_start = next;
        }
        if (raw_start >= input.size())
            break;
        std::size_t raw_end = raw_start;
        bool wordish = true;
        // The token ends at white space; a non-ASCII character or a kOther byte makes it not
        // wordish.
        while (raw_end < input.size()) {
            if (bytes[raw_end] < 0x80) {
                ByteKind kind = kByteKinds[bytes[raw_end]];
                if (kind == kSpace)
                    break;
                wordish = wordish && kind == kWordish;
                ++raw_end;
                continue;
            }
            wordish = false;
            std::size_t next = raw_end;
            if (step_white_space(input, next))
                break;
            raw_end = next;
        }
        at = raw_end;
        // A wordish token has no digits and no kOtherChar, so is_code_like would reject it anyway.
        if (wordish)
            continue;

        std::size_t start = raw_start;
        while (start < raw_end && in_table(kLeadingTable, input[start]))
            ++start;
        std::size_t end = raw_end;
        while (end > start && in_table(kTrailingTable, input[end - 1]))
            --end;
        std::string_view token = input.substr(start, end - start);
        if (!is_code_like(token))
            continue;
        if (out.empty())
            out.reserve(input.size());
        // Copies what lies between the last replacement and the token, then the placeholder, then
        // the trimmed trailing punctuation, so "(AB12345)." becomes "(", the placeholder and ").".
        out.append(input.substr(copied, start - copied));
        out.append(kRedactedId);
        out.append(input.substr(end, raw_end - end));
        copied = raw_end;
        // Records are appended to whatever `records` already holds, one for each replacement, with
        // the original token text.
        records.push_back(PiiReplacement { std::string(token), std::string(kRedactedId), std::string(kSensitiveCode), 0, 0 });
    }
    if (out.empty()) // nothing replaced (a replacement leaves the placeholder in `out`)
        return false;
    out.append(input.substr(copied));
    // Returns true only when at least one token was replaced; otherwise `text` is left unchanged.
    text = std::move(out);
    return true;
}

}

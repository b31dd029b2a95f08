/*
 * Validates, repairs, splits, trims and case-maps UTF-8 text, with ICU answering every question
 * about characters outside ASCII. One rule decides what counts as well-formed:
 * utf8_sequence_length. is_valid_utf8 and append_valid_utf8 call it directly, and next_code_point
 * uses it for decoding, which split_words, trim_start and trim_end rely on. Most functions take a
 * shortcut for ASCII before asking ICU. Whole-text lower-casing repairs the text first, then goes
 * through UTF-16 and back, because the ICU calls it uses work in UTF-16.
 */
#include "platform/text.hpp"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>
#include <unicode/ustring.h>

namespace platform::text {

namespace {

// Decodes the code point at `at` and advances; an invalid byte is skipped as U+FFFD.
char32_t next_code_point(std::string_view text, std::size_t& at)
{
    // A byte below 0x80 is a whole character, so it needs no sequence check.
    auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
        ++at;
        return byte;
    }
    // A length of 0 means ill-formed, and only one byte is skipped. In "\xE2\x82b" the E2 and then
    // the lone 82 each decode to U+FFFD before 'b'.
    std::size_t length = utf8_sequence_length(text, at);
    if (length == 0) {
        ++at;
        return U'\uFFFD';
    }
    // The mask 0x7F >> length keeps the lead byte's payload bits: 0x1F for 2 bytes, 0x0F for 3,
    // 0x07 for 4. For "é" (C3 A9): 0xC3 & 0x1F = 3, and (3 << 6) | 0x29 = 0xE9.
    char32_t value = byte & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i)
        value = (value << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    at += length;
    return value;
}

}

std::size_t utf8_sequence_length(std::string_view text, std::size_t at)
{
    // Reads without a bounds check. Byte 0 needs `at` below the size, and later bytes are read
    // only after continuation() has checked them.
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    // continuation(i) is false past the end, so a sequence cut off by the end of the text gets
    // length 0.
    std::size_t remaining = text.size() - at;
    unsigned char lead = byte(0);
    if (lead < 0x80)
        return 1;
    auto continuation = [&](std::size_t i) { return i < remaining && (byte(i) & 0xC0) == 0x80; };
    // C0 and C1 would only give overlong two-byte forms, and 80–BF are continuation bytes. Both
    // fall through to 0, as do F5–FF.
    if (lead >= 0xC2 && lead <= 0xDF)
        return continuation(1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (!continuation(1) || !continuation(2))
            return 0;
        // For example, E0 9F BF would decode to U+07FF, which two bytes already encode.
        if (lead == 0xE0 && byte(1) < 0xA0)
            return 0; // overlong
        if (lead == 0xED && byte(1) >= 0xA0)
            return 0; // surrogate
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (!continuation(1) || !continuation(2) || !continuation(3))
            return 0;
        if (lead == 0xF0 && byte(1) < 0x90)
            return 0; // overlong
        if (lead == 0xF4 && byte(1) >= 0x90)
            return 0; // above U+10FFFF
        return 4;
    }
    return 0;
}

// Returns true for empty text. Skips ASCII in blocks and checks each non-ASCII sequence with
// utf8_sequence_length, failing on the first ill-formed one.
bool is_valid_utf8(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        // Sixteen, then eight ASCII bytes at a time: mail bodies are mostly ASCII.
#if defined(__SSE2__)
        while (i + 16 <= text.size()
            && _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<__m128i const*>(text.data() + i))) == 0)
            i += 16;
#endif
        // Any high bit in the word marks a non-ASCII byte somewhere in it. memcpy reads the 8
        // bytes without any alignment requirement.
        while (i + 8 <= text.size()) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + i, 8);
            if ((word & 0x8080808080808080ULL) != 0)
                break;
            i += 8;
        }
        // The block loops can reach the end of the text exactly.
        if (i >= text.size())
            break;
        // ASCII bytes in front of the non-ASCII one inside a stopped block are stepped over one at
        // a time here.
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = utf8_sequence_length(text, i);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

namespace {

// How many bytes at `at` form the longest start of a well-formed sequence (at least 1): the
// lead byte and the continuation bytes that still fit its ranges.
std::size_t maximal_subpart_length(std::string_view text, std::size_t at)
{
    struct Lead {
        std::size_t continuations;
        unsigned char low; // the range of the first continuation byte
        unsigned char high;
    };
    auto const byte = static_cast<unsigned char>(text[at]);
    // A byte that leads nothing (a continuation byte, C0, C1, F5–FF) keeps 0 continuations, so it
    // forms a subpart of length 1 on its own.
    Lead lead { 0, 0, 0 };
    if (byte >= 0xC2 && byte <= 0xDF)
        lead = { 1, 0x80, 0xBF };
    else if (byte == 0xE0)
        lead = { 2, 0xA0, 0xBF };
    else if ((byte >= 0xE1 && byte <= 0xEC) || byte == 0xEE || byte == 0xEF)
        lead = { 2, 0x80, 0xBF };
    else if (byte == 0xED)
        lead = { 2, 0x80, 0x9F };
    else if (byte == 0xF0)
        lead = { 3, 0x90, 0xBF };
    else if (byte >= 0xF1 && byte <= 0xF3)
        lead = { 3, 0x80, 0xBF };
    else if (byte == 0xF4)
        lead = { 3, 0x80, 0x8F };
    std::size_t matched = 0;
    // Stops at the end of the text, so a cut-off sequence counts only the bytes that are present
    // and match.
    for (; matched < lead.continuations && at + 1 + matched < text.size(); ++matched) {
        auto const next = static_cast<unsigned char>(text[at + 1 + matched]);
        // Only the first continuation has a narrowed range, which excludes overlong forms,
        // surrogates and values above U+10FFFF. Later ones are 80–BF.
        unsigned char const low = matched == 0 ? lead.low : 0x80;
        unsigned char const high = matched == 0 ? lead.high : 0xBF;
        if (next < low || next > high)
            break;
    }
    // For "\xE2\x82b": E2 expects 2 continuations, 82 lies within 80–BF, and 'b' does not. The
    // result is 2, so one U+FFFD replaces E2 82.
    return 1 + matched;
}

}

void append_valid_utf8(std::string& out, std::string_view text, InvalidUtf8 policy)
{
    for (std::size_t i = 0; i < text.size();) {
        // Well-formed sequences, ASCII included, are copied unchanged.
        std::size_t length = utf8_sequence_length(text, i);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            // EachByte advances past the lead byte only. MaximalSubpart advances past the whole
            // matching prefix.
            i += policy == InvalidUtf8::EachByte ? 1 : maximal_subpart_length(text, i);
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
}

std::string to_valid_utf8(std::string_view text, InvalidUtf8 policy)
{
    std::string out;
    // Reserves the input size, which is exact for valid text. Each replaced byte adds 3 bytes, so
    // repaired text may grow beyond it.
    out.reserve(text.size());
    append_valid_utf8(out, text, policy);
    return out;
}

bool is_white_space(char32_t code_point)
{
    // In ASCII, White_Space is the space and 0x09–0x0D (tab, LF, VT, FF, CR). Others, such as
    // U+00A0, are answered by ICU.
    if (code_point < 0x80)
        return code_point == ' ' || (code_point >= '\t' && code_point <= '\r');
    return u_isUWhiteSpace(static_cast<UChar32>(code_point));
}

std::vector<std::string_view> split_lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    // The loop ends once `start` reaches the size. A final "\n" therefore adds no empty line, and
    // empty text yields none.
    while (start < text.size()) {
        std::size_t newline = text.find('\n', start);
        if (newline == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        std::size_t end = newline;
        // The `end > start` test keeps an empty line from reaching back before its start. Only one
        // "\r" is removed.
        if (end > start && text[end - 1] == '\r')
            --end;
        lines.push_back(text.substr(start, end - start));
        start = newline + 1;
    }
    return lines;
}

std::vector<std::string_view> split_words(std::string_view text)
{
    std::vector<std::string_view> words;
    // npos means the scan is currently between words.
    std::size_t word_start = std::string_view::npos;
    std::size_t at = 0;
    while (at < text.size()) {
        // Keeps the character's start because next_code_point moves `at` past it. Invalid bytes
        // decode to U+FFFD, which is not White_Space, so they stay inside words.
        std::size_t here = at;
        bool space = is_white_space(next_code_point(text, at));
        if (space) {
            if (word_start != std::string_view::npos) {
                words.push_back(text.substr(word_start, here - word_start));
                word_start = std::string_view::npos;
            }
        } else if (word_start == std::string_view::npos) {
            word_start = here;
        }
    }
    // A word that runs to the end of the text has no white space to close it.
    if (word_start != std::string_view::npos)
        words.push_back(text.substr(word_start));
    return words;
}

char32_t decode_code_point(std::string_view text, std::size_t& at)
{
    return next_code_point(text, at);
}

bool is_alphabetic(char32_t code_point)
{
    // OR-ing 0x20 folds upper to lower case: 'A' (0x41) becomes 0x61. '@' (0x40) becomes '`'
    // (0x60), which lies outside a..z.
    if (code_point < 0x80)
        return (code_point | 0x20) >= 'a' && (code_point | 0x20) <= 'z';
    return u_isUAlphabetic(static_cast<UChar32>(code_point));
}

bool is_numeric(char32_t code_point)
{
    if (code_point < 0x80)
        return code_point >= '0' && code_point <= '9';
    auto category = u_charType(static_cast<UChar32>(code_point));
    return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

bool is_uppercase(char32_t code_point)
{
    if (code_point < 0x80)
        return code_point >= 'A' && code_point <= 'Z';
    return u_isUUppercase(static_cast<UChar32>(code_point));
}

bool is_lowercase(char32_t code_point)
{
    if (code_point < 0x80)
        return code_point >= 'a' && code_point <= 'z';
    return u_isULowercase(static_cast<UChar32>(code_point));
}

std::string to_lower_full(std::string_view text)
{
    // ASCII lower-casing needs no context and maps one byte to one byte, so a plain byte map gives
    // the full mapping.
    bool ascii = true;
    for (char c : text)
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c + ('a' - 'A'));
        return out;
    }
    // ICU lower-cases UTF-16 with int32 lengths; no mail text comes near a gigabyte.
    std::string valid = to_valid_utf8(text);
    // Text above this size comes back repaired but not lower-cased, which keeps every int32 cast
    // below in range.
    if (valid.size() > 0x3FFFFFFF)
        return valid;
    UErrorCode status = U_ZERO_ERROR;
    int32_t wide_length = 0;
    // A preflight call with no buffer reports the UTF-16 length needed. It sets an overflow
    // status, so the status is reset before the real call.
    u_strFromUTF8(nullptr, 0, &wide_length, valid.data(), static_cast<int32_t>(valid.size()), &status);
    std::u16string wide(static_cast<std::size_t>(wide_length), u'\0');
    status = U_ZERO_ERROR;
    u_strFromUTF8(wide.data(), wide_length, nullptr, valid.data(), static_cast<int32_t>(valid.size()), &status);
    if (U_FAILURE(status))
        return valid;
    // Full lower-casing can lengthen text: İ becomes i plus U+0307. The first buffer is a guess.
    // On overflow, ICU returns the needed length, the buffer is resized to it, and the second
    // attempt fits.
    std::u16string lower(wide.size() + wide.size() / 2 + 4, u'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        status = U_ZERO_ERROR;
        int32_t lower_length = u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), wide.data(), wide_length, "", &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            lower.resize(static_cast<std::size_t>(lower_length));
            continue;
        }
        if (U_FAILURE(status))
            return valid;
        // Shrinks the buffer to the units actually written.
        lower.resize(static_cast<std::size_t>(lower_length));
        break;
    }
    std::string out;
    int32_t out_length = 0;
    status = U_ZERO_ERROR;
    // Uses the same preflight-then-convert pattern back to UTF-8.
    u_strToUTF8(nullptr, 0, &out_length, lower.data(), static_cast<int32_t>(lower.size()), &status);
    out.resize(static_cast<std::size_t>(out_length));
    status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), out_length, nullptr, lower.data(), static_cast<int32_t>(lower.size()), &status);
    if (U_FAILURE(status))
        return valid;
    return out;
}

std::string_view trim_start(std::string_view text)
{
    // Text that is empty or all White_Space yields an empty view at the end of `text`.
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t here = at;
        if (!is_white_space(next_code_point(text, at)))
            return text.substr(here);
    }
    return text.substr(text.size());
}

std::string_view trim_end(std::string_view text)
{
    std::size_t end = text.size();
    while (end > 0) {
        // Steps back at most 3 continuation bytes, since no character is longer than 4 bytes.
        std::size_t start = end - 1;
        // Back to the lead byte of the last character (an invalid byte stands alone).
        while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        std::size_t at = start;
        char32_t last = next_code_point(text, at);
        if (at != end) { // not one well-formed character: only its final byte is
            start = end - 1;
            last = U'\uFFFD';
        }
        if (!is_white_space(last))
            break;
        // Each White_Space character removed moves `end` to its first byte.
        end = start;
    }
    return text.substr(0, end);
}

std::string_view trim(std::string_view text)
{
    // The view returned by trim_start lies within `text`, so the result does too.
    return trim_end(trim_start(text));
}

bool is_punctuation(char32_t code_point)
{
    // The P mask covers all seven punctuation categories, Pc, Pd, Ps, Pe, Pi, Pf and Po, in one
    // test.
    return (U_GET_GC_MASK(static_cast<UChar32>(code_point)) & U_GC_P_MASK) != 0;
}

bool is_mark_nonspacing(char32_t code_point)
{
    return u_charType(static_cast<UChar32>(code_point)) == U_NON_SPACING_MARK;
}

bool is_control(char32_t code_point)
{
    return u_charType(static_cast<UChar32>(code_point)) == U_CONTROL_CHAR;
}

bool is_format(char32_t code_point)
{
    return u_charType(static_cast<UChar32>(code_point)) == U_FORMAT_CHAR;
}

bool is_private_use(char32_t code_point)
{
    return u_charType(static_cast<UChar32>(code_point)) == U_PRIVATE_USE_CHAR;
}

bool is_assigned_by(char32_t code_point, int major, int minor)
{
    UVersionInfo age;
    u_charAge(static_cast<UChar32>(code_point), age);
    // ICU gives an age of 0.0 to unassigned code points, so they never count as assigned.
    if (age[0] == 0 && age[1] == 0)
        return false; // unassigned
    // For 6.0, a character aged 5.2 or 6.0 passes, and one aged 6.1 does not.
    return age[0] < major || (age[0] == major && age[1] <= minor);
}

std::u32string to_lower_full(char32_t code_point)
{
    UChar input[2];
    int32_t input_length = 0;
    UBool error = false;
    // U16_APPEND fails for values that have no UTF-16 form, such as surrogates or values above
    // U+10FFFF. Those come back unchanged.
    U16_APPEND(input, input_length, 2, static_cast<UChar32>(code_point), error);
    if (error)
        return std::u32string(1, code_point);
    UChar output[8];
    UErrorCode status = U_ZERO_ERROR;
    // Eight UTF-16 units hold any single character's full lower-case mapping. A longer or failed
    // result gives back the character itself.
    int32_t length = u_strToLower(output, 8, input, input_length, "", &status);
    if (U_FAILURE(status) || length > 8)
        return std::u32string(1, code_point);
    std::u32string out;
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        // U16_NEXT joins surrogate pairs, so each element of `out` is a code point.
        U16_NEXT(output, i, length, c);
        out.push_back(static_cast<char32_t>(c));
    }
    return out;
}

std::u32string nfd(char32_t code_point)
{
    UErrorCode status = U_ZERO_ERROR;
    // Uses the NFD instance owned by ICU, which is not freed here. getDecomposition returns false
    // when the character has no decomposition.
    icu::Normalizer2 const* normalizer = icu::Normalizer2::getNFDInstance(status);
    icu::UnicodeString decomposition;
    if (U_FAILURE(status) || !normalizer->getDecomposition(static_cast<UChar32>(code_point), decomposition))
        return std::u32string(1, code_point);
    std::u32string out;
    for (int32_t i = 0; i < decomposition.length();) {
        UChar32 c = decomposition.char32At(i);
        out.push_back(static_cast<char32_t>(c));
        // Steps over both units of a surrogate pair.
        i += U16_LENGTH(c);
    }
    return out;
}

unsigned combining_class(char32_t code_point)
{
    // Returns 0 for starters, that is, characters that are not reordered.
    return u_getCombiningClass(static_cast<UChar32>(code_point));
}

void append_utf8(std::string& out, char32_t code_point)
{
    char buffer[4];
    std::size_t length = 0;
    UBool error = false;
    // U8_APPEND fails for surrogates and values above U+10FFFF. Those become U+FFFD.
    U8_APPEND(buffer, length, 4, static_cast<UChar32>(code_point), error);
    if (error)
        out += "\xEF\xBF\xBD";
    else
        out.append(buffer, length);
}

}

#include "platform/text.hpp"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

namespace platform::text {

namespace {

// Decodes the code point at `at` and advances; an invalid byte is skipped as U+FFFD.
char32_t next_code_point(std::string_view text, std::size_t& at)
{
    auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
        ++at;
        return byte;
    }
    std::size_t length = utf8_sequence_length(text, at);
    if (length == 0) {
        ++at;
        return U'\uFFFD';
    }
    char32_t value = byte & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i)
        value = (value << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    at += length;
    return value;
}

}

std::size_t utf8_sequence_length(std::string_view text, std::size_t at)
{
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    std::size_t remaining = text.size() - at;
    unsigned char lead = byte(0);
    if (lead < 0x80)
        return 1;
    auto continuation = [&](std::size_t i) { return i < remaining && (byte(i) & 0xC0) == 0x80; };
    if (lead >= 0xC2 && lead <= 0xDF)
        return continuation(1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (!continuation(1) || !continuation(2))
            return 0;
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

bool is_valid_utf8(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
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

std::string to_valid_utf8(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::size_t length = utf8_sequence_length(text, i);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
    return out;
}

bool is_white_space(char32_t code_point)
{
    if (code_point < 0x80)
        return code_point == ' ' || (code_point >= '\t' && code_point <= '\r');
    return u_isUWhiteSpace(static_cast<UChar32>(code_point));
}

std::vector<std::string_view> split_lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t newline = text.find('\n', start);
        if (newline == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        std::size_t end = newline;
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
    std::size_t word_start = std::string_view::npos;
    std::size_t at = 0;
    while (at < text.size()) {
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
    if (word_start != std::string_view::npos)
        words.push_back(text.substr(word_start));
    return words;
}

bool is_punctuation(char32_t code_point)
{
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
    if (age[0] == 0 && age[1] == 0)
        return false; // unassigned
    return age[0] < major || (age[0] == major && age[1] <= minor);
}

std::u32string to_lower_full(char32_t code_point)
{
    UChar input[2];
    int32_t input_length = 0;
    UBool error = false;
    U16_APPEND(input, input_length, 2, static_cast<UChar32>(code_point), error);
    if (error)
        return std::u32string(1, code_point);
    UChar output[8];
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = u_strToLower(output, 8, input, input_length, "", &status);
    if (U_FAILURE(status) || length > 8)
        return std::u32string(1, code_point);
    std::u32string out;
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U16_NEXT(output, i, length, c);
        out.push_back(static_cast<char32_t>(c));
    }
    return out;
}

std::u32string nfd(char32_t code_point)
{
    UErrorCode status = U_ZERO_ERROR;
    icu::Normalizer2 const* normalizer = icu::Normalizer2::getNFDInstance(status);
    icu::UnicodeString decomposition;
    if (U_FAILURE(status) || !normalizer->getDecomposition(static_cast<UChar32>(code_point), decomposition))
        return std::u32string(1, code_point);
    std::u32string out;
    for (int32_t i = 0; i < decomposition.length();) {
        UChar32 c = decomposition.char32At(i);
        out.push_back(static_cast<char32_t>(c));
        i += U16_LENGTH(c);
    }
    return out;
}

unsigned combining_class(char32_t code_point)
{
    return u_getCombiningClass(static_cast<UChar32>(code_point));
}

}

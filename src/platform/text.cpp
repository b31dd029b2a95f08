#include "platform/text.hpp"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

namespace platform::text {

char32_t decode_next(std::string_view text, std::size_t& at)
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
        bool space = is_white_space(decode_next(text, at));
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

namespace platform::text {

void append_utf8(std::string& out, char32_t code_point)
{
    char buffer[4];
    std::size_t length = 0;
    UBool error = false;
    U8_APPEND(buffer, length, 4, static_cast<UChar32>(code_point), error);
    if (error)
        out += "\xEF\xBF\xBD";
    else
        out.append(buffer, length);
}

bool is_alphabetic(char32_t code_point)
{
    if (code_point < 0x80)
        return (code_point | 0x20) >= 'a' && (code_point | 0x20) <= 'z';
    return u_isUAlphabetic(static_cast<UChar32>(code_point));
}

bool is_numeric(char32_t code_point)
{
    if (code_point < 0x80)
        return code_point >= '0' && code_point <= '9';
    switch (u_charType(static_cast<UChar32>(code_point))) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
        return true;
    default:
        return false;
    }
}

std::string to_lower_full(std::string_view text)
{
    bool ascii = true;
    for (char c : text)
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c + 32);
        return out;
    }
    // Through UTF-16, where ICU's full case mapping (with its final-sigma context) lives.
    std::string valid = to_valid_utf8(text);
    std::u16string wide(valid.size() + 1, u'\0');
    int32_t wide_length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8(wide.data(), static_cast<int32_t>(wide.size()), &wide_length, valid.data(), static_cast<int32_t>(valid.size()), &status);
    wide.resize(static_cast<std::size_t>(wide_length));
    std::u16string lowered(wide.size() * 3 + 1, u'\0');
    status = U_ZERO_ERROR;
    int32_t lowered_length = u_strToLower(lowered.data(), static_cast<int32_t>(lowered.size()), wide.data(), wide_length, "", &status);
    if (U_FAILURE(status))
        return valid;
    std::string out(static_cast<std::size_t>(lowered_length) * 3 + 1, '\0');
    int32_t out_length = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &out_length, lowered.data(), lowered_length, &status);
    out.resize(U_FAILURE(status) ? 0 : static_cast<std::size_t>(out_length));
    return out;
}

}

namespace platform::text {

std::string_view trim(std::string_view text)
{
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t next = begin;
        if (!is_white_space(decode_next(text, next)))
            break;
        begin = next;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the start of the last code point.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        std::size_t at = start;
        if (!is_white_space(decode_next(text, at)))
            break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

}

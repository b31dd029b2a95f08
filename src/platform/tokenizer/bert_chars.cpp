/*
 * Answers BERT's character classes. ASCII code points are decided by fixed ranges here and other
 * code points by the platform's Unicode queries. The control, punctuation and mark answers are
 * further limited to characters assigned by the reference table version.
 */
#include "platform/tokenizer/bert_chars.hpp"

#include "platform/text.hpp"

namespace platform::tokenizer::bert {

namespace {

constexpr int kTableMajor = 8;
constexpr int kTableMinor = 0;

bool in_reference_tables(char32_t c)
{
    return text::is_assigned_by(c, kTableMajor, kTableMinor);
}

}

bool is_whitespace(char32_t c)
{
    if (c < 0x80)
        return c == ' ' || (c >= '\t' && c <= '\r');
    return text::is_white_space(c);
}

bool is_control(char32_t c)
{
    if (c == '\t' || c == '\n' || c == '\r')
        return false;
    if (c < 0x80)
        return c < 0x20 || c == 0x7F;
    return (text::is_control(c) || text::is_format(c) || text::is_private_use(c)) && in_reference_tables(c);
}

bool is_punctuation(char32_t c)
{
    // The four ranges 33–47, 58–64, 91–96 and 123–126 cover every printable ASCII character that
    // is neither a letter nor a digit.
    if (c < 0x80)
        return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126);
    return text::is_punctuation(c) && in_reference_tables(c);
}

bool is_chinese(char32_t c)
{
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x20000 && c <= 0x2A6DF)
        || (c >= 0x2A700 && c <= 0x2B73F) || (c >= 0x2B740 && c <= 0x2B81F) || (c >= 0x2B920 && c <= 0x2CEAF)
        || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2F800 && c <= 0x2FA1F);
}

bool is_strippable_mark(char32_t c)
{
    // Code points below 0x300 are never stripped, whatever their category.
    return c >= 0x300 && text::is_mark_nonspacing(c) && in_reference_tables(c);
}

}

#pragma once
// The character classes of BERT's normalizer and pre-tokenizer, with an ASCII fast path.
// The reference tokenizer answers "control", "punctuation" and "non-spacing mark" from
// Unicode 8.0 tables, and the published models were tokenized that way, so characters
// assigned after Unicode 8.0 are none of these three here either.

namespace platform::tokenizer::bert {

bool is_whitespace(char32_t c);
// Cc, Cf and Co, but never tab, line feed or carriage return (those are white space).
bool is_control(char32_t c);
// ASCII punctuation and symbols (all of !"#$%&'()*+,-./:;<=>?@[\]^_`{|}~) and Unicode P*.
bool is_punctuation(char32_t c);
// The CJK ideograph blocks that BERT writes as words of their own.
bool is_chinese(char32_t c);
// A non-spacing mark that accent stripping removes after NFD.
bool is_strippable_mark(char32_t c);

}

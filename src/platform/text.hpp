#pragma once
// Unicode text helpers over UTF-8, on ICU's character properties: the one source of Unicode
// truth for everything that cuts text into lines or words. Functions taking string_view
// return views into the caller's text.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace platform::text {

// Length of the well-formed UTF-8 sequence starting at `at` (1 to 4), or 0 when the bytes
// there are not one (overlong forms, surrogates and values above U+10FFFF are not).
std::size_t utf8_sequence_length(std::string_view text, std::size_t at);

bool is_valid_utf8(std::string_view text);

// Replaces every invalid byte with U+FFFD.
std::string to_valid_utf8(std::string_view text);

// The Unicode White_Space property.
bool is_white_space(char32_t code_point);

// Cuts after every "\n"; each line loses the "\n" and one "\r" right before it. A last piece
// without "\n" stays as it is (a "\r" at its end too); a final "\n" adds no empty line, and
// the empty text has no lines.   "a\r\nb\n\nc\r" -> {"a", "b", "", "c\r"}
std::vector<std::string_view> split_lines(std::string_view text);

// Words between runs of White_Space, in order, never empty.   " a\u00A0b  c " -> {"a", "b", "c"}
std::vector<std::string_view> split_words(std::string_view text);

// Unicode character properties and case, over ICU.

// Decodes the code point at `at` and moves `at` past it; an invalid byte is read as U+FFFD
// and skipped alone. `at` must be below the text's size.
char32_t decode_code_point(std::string_view text, std::size_t& at);

bool is_alphabetic(char32_t code_point);   // Alphabetic
bool is_numeric(char32_t code_point);      // general category Nd, Nl or No
bool is_uppercase(char32_t code_point);    // Uppercase
bool is_lowercase(char32_t code_point);    // Lowercase

// Full lower-casing of the whole text, context-sensitive (final sigma), root locale:
// "ÀB\u0130" -> "àbi\u0307". Invalid bytes become U+FFFD.
std::string to_lower_full(std::string_view text);

// Views without the White_Space characters at both ends, at the start, at the end.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

}

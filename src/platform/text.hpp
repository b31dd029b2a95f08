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

// How invalid UTF-8 is replaced.
enum class InvalidUtf8 {
    EachByte,       // every byte that starts no well-formed sequence becomes one U+FFFD
    MaximalSubpart, // each maximal subpart of an ill-formed sequence becomes one U+FFFD, as the
                    // Unicode Standard (3.9, "U+FFFD Substitution of Maximal Subparts") recommends
};
//   "a\xE2\x82b": EachByte "a\uFFFD\uFFFDb", MaximalSubpart "a\uFFFDb"

// Appends `text` with invalid UTF-8 replaced by U+FFFD.
void append_valid_utf8(std::string& out, std::string_view text, InvalidUtf8 policy = InvalidUtf8::EachByte);
std::string to_valid_utf8(std::string_view text, InvalidUtf8 policy = InvalidUtf8::EachByte);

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

// General_Category tests (ICU): P* (all punctuation), Mn, Cc, Cf and Co.
bool is_punctuation(char32_t code_point);
bool is_mark_nonspacing(char32_t code_point);
bool is_control(char32_t code_point);
bool is_format(char32_t code_point);
bool is_private_use(char32_t code_point);

// Whether the character was assigned in Unicode `major.minor` or earlier (its Age property).
bool is_assigned_by(char32_t code_point, int major, int minor);

// The full lower-case mapping of one character, without context: "İ" -> "i\u0307", "Σ" -> "σ".
std::u32string to_lower_full(char32_t code_point);

// The full canonical decomposition of one character (NFD of it alone), or the character itself.
std::u32string nfd(char32_t code_point);

// The Canonical_Combining_Class, which orders marks after a decomposition.
unsigned combining_class(char32_t code_point);

// Appends the UTF-8 form of `code_point` (U+FFFD for a value that has none).
void append_utf8(std::string& out, char32_t code_point);

}

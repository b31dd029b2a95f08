#pragma once
// RFC 2047 encoded words in header values.
//
// GMime 3.2 decodes a run of adjacent words of one charset and encoding through one decoder,
// whose base64 state ends at the first "=" padding: "=?utf-8?b?YWJjZA==?= =?utf-8?b?ZGVm?="
// gives "abcd". Here every word of a run is decoded on its own; the bytes of neighbouring words
// in one charset are converted together, so that a character split between two words
// survives; and the white space between the words of a run goes (RFC 2047 §6.2).

#include <string>
#include <string_view>

namespace pipeline {

// The raw value with each run of two or more adjacent encoded words replaced by one UTF-8
// base64 word of the run's text, which GMime decodes whole. Anything else stays as written.
//   "=?utf-8?b?YWJjZA==?= =?utf-8?b?ZGVm?= <a@x>"  ->  "=?UTF-8?B?YWJjZGRlZg==?= <a@x>"
std::string join_encoded_words(std::string_view raw);

// An unstructured header's text (Subject): unfolded, encoded words decoded, 8-bit bytes read
// as UTF-8 when they are valid UTF-8, else as Latin-1 (GMime's fallback). Valid UTF-8.
std::string unstructured_text(std::string_view raw);

}

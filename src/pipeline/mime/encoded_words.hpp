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

// The raw value with each run of two or more adjacent encoded words, and each lone word in a
// charset other than UTF-8, replaced by one UTF-8 base64 word of the run's text, which GMime
// decodes whole. Charsets are read as bodies read them (charset.hpp): iso-8859-1 as
// windows-1252, us-ascii as UTF-8 where it is. Anything else stays as written.
//   "=?utf-8?b?YWJjZA==?= =?utf-8?b?ZGVm?= <a@x>"  ->  "=?UTF-8?B?YWJjZGRlZg==?= <a@x>"
std::string join_encoded_words(std::string_view raw);

// join_encoded_words, and 8-bit bytes read as UTF-8 where they are UTF-8, each other byte as
// windows-1252: a raw header value that GMime reads as it stands.
std::string header_text_for_gmime(std::string_view raw);

// An unstructured header's text (Subject): unfolded, encoded words decoded, 8-bit bytes read
// as header_text_for_gmime reads them. Valid UTF-8.
std::string unstructured_text(std::string_view raw);

}

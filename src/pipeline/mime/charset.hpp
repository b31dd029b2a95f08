#pragma once
// Text of a MIME part in its declared charset, as valid UTF-8. Nothing invalid is passed on.
// Labels are read as the WHATWG Encoding Standard and browsers read them, where mail says
// one thing and means another:
//   "utf-8":                          UTF-8; a byte that starts no character becomes U+FFFD
//   no charset, "us-ascii", "ascii":  UTF-8 where the bytes are UTF-8 (mail labelled us-ascii
//                                     often holds it), each other byte read as windows-1252
//   "iso-8859-1", "latin1", "cp1252": windows-1252, whose quotes, dashes and euro sign are
//                                     what writers under these labels put in the 0x80-0x9F range
//   aliases ("cp-1252", "x-sjis"):    the charset they name
//   a charset iconv knows:            converted; bytes that are no text there become U+FFFD
//   an unknown charset:               read as UTF-8, U+FFFD for each byte that is not
// The five windows-1252 bytes without a character (0x81, 0x8D, 0x8F, 0x90, 0x9D) become U+FFFD.

#include <string>
#include <string_view>

namespace pipeline {

std::string decode_charset(std::string_view bytes, std::string_view charset);

// Bytes of unknown charset (an 8-bit header) as text: UTF-8 where they are UTF-8, each other
// byte read as windows-1252.   "Caf\xe9 \xc3\xa9" -> "Café é"
std::string utf8_or_windows_1252(std::string_view bytes);

}

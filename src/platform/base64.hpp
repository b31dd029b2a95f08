#pragma once
// Base64 (RFC 4648): the standard alphabet with padding, the URL-safe one without.

#include <optional>
#include <string>
#include <string_view>

namespace platform::base64 {

std::string encode(std::string_view data);         // standard alphabet, with padding
std::string encode_url(std::string_view data);     // URL-safe alphabet, without padding

// The value of one character of the standard alphabet (0 to 63), or -1 for any other byte.
int value_of(char c);

// The bytes of standard base64 with padding; none for any other text (a length not a multiple
// of four, a byte outside the alphabet, "=" other than at the end of the last group).
std::optional<std::string> decode(std::string_view text);

}

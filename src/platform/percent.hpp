#pragma once
// Percent-encoding (RFC 3986 §2.1): "%" and two hexadecimal digits stand for one byte.

#include <optional>
#include <string>
#include <string_view>

namespace platform::percent {

// The value of one hexadecimal digit, in either case; none for any other byte.
std::optional<unsigned> hex_digit(char c);

// The text with every "%" and two hexadecimal digits replaced by that byte; any other "%" stays
// as it is. "a%20b%zz" -> "a b%zz".
std::string decode(std::string_view text);

}

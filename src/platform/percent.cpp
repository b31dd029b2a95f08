/*
 * Decodes percent escapes: a "%" followed by two hex digits of either case becomes that byte, so
 * "%2F" becomes 2×16+15 = 47, "/". Any other "%" is copied unchanged.
 */
#include "platform/percent.hpp"

namespace platform::percent {

std::optional<unsigned> hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return std::nullopt;
}

std::string decode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A "%" with a bad digit or too few characters after it, such as "%zz", is copied as it
        // stands.
        if (text[i] == '%' && i + 2 < text.size()) {
            auto high = hex_digit(text[i + 1]);
            auto low = hex_digit(text[i + 2]);
            if (high && low) {
                out.push_back(static_cast<char>(*high * 16 + *low));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

}

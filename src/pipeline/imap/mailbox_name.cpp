/*
 * Decodes an IMAP mailbox name from modified UTF-7 into UTF-8. Printable ASCII is copied through,
 * "&-" becomes "&", and each other "&...-" run goes to decode_run, which unpacks base64 sextets
 * into UTF-16 units and joins surrogate pairs before appending UTF-8. A failure anywhere makes the
 * whole name come back as none.
 */
#include "pipeline/imap/mailbox_name.hpp"

#include <cstdint>
#include <vector>

#include "platform/base64.hpp"
#include "platform/text.hpp"

namespace pipeline::imap {

namespace {

// The modified base64 alphabet: RFC 4648's with "," in place of "/".
int sextet(char c)
{
    if (c == ',')
        return 63;
    // The standard "/" is refused, so that only "," can stand for 63.
    return c == '/' ? -1 : platform::base64::value_of(c);
}

// One "&...-" run without its "&" and "-": base64 of UTF-16BE, whose spare bits are zero.
bool decode_run(std::string_view run, std::string& out)
{
    std::vector<char16_t> units;
    std::uint32_t bits = 0;
    int count = 0;
    for (char c : run) {
        int value = sextet(c);
        if (value < 0)
            return false;
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        count += 6;
        if (count >= 16) {
            count -= 16;
            // The top 16 of the gathered bits form one unit; the mask keeps only the leftover
            // bits. For example, "AMk" is 18 bits: the unit is 0x00C9 and 2 zero bits are left
            // over.
            units.push_back(static_cast<char16_t>(bits >> count));
            bits &= (1u << count) - 1;
        }
    }
    // A leftover count of 6 or more is a whole unused sextet; nonzero leftover bits are padding
    // that should be zero.
    if (units.empty() || count >= 6 || bits != 0)
        return false;
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t unit = units[i];
        if (unit >= 0xdc00 && unit <= 0xdfff)
            return false;
        if (unit >= 0xd800 && unit <= 0xdbff) {
            if (i + 1 == units.size() || units[i + 1] < 0xdc00 || units[i + 1] > 0xdfff)
                return false;
            unit = 0x10000 + ((unit - 0xd800) << 10) + (units[++i] - 0xdc00);
        }
        platform::text::append_utf8(out, unit);
    }
    return true;
}

}

std::optional<std::string> decode_mailbox_name(std::string_view name)
{
    std::string out;
    for (std::size_t i = 0; i < name.size();) {
        char c = name[i];
        // With a signed char, bytes above 0x7e can be negative; both tests reject them.
        if (c < 0x20 || c > 0x7e)
            return std::nullopt;
        if (c != '&') {
            out += c;
            ++i;
            continue;
        }
        std::size_t end = name.find('-', i + 1);
        if (end == std::string_view::npos)
            return std::nullopt;
        if (end == i + 1)
            out += '&';
        else if (!decode_run(name.substr(i + 1, end - i - 1), out))
            return std::nullopt;
        i = end + 1;
    }
    return out;
}

}

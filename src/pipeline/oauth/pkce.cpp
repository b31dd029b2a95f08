/*
 * Builds the values and text of an authorization-code request with PKCE and reads values back from
 * the redirect. Randomness, base64url and SHA-256 come from the platform helpers. form_encode and
 * form_body write the outgoing query. decode_callback_value maps each incoming byte to one
 * character, using its own hex and UTF-8 helpers.
 */
#include "pipeline/oauth/pkce.hpp"

#include <cstdint>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "platform/random.hpp"
#include "platform/base64.hpp"
#include "platform/percent.hpp"
#include "platform/sha256.hpp"

namespace pipeline::oauth {

namespace {

// This is the unreserved set of form encoding; "~" is not in it, so form_encode writes it as
// "%7E".
bool is_form_literal(unsigned char byte)
{
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || byte == '*'
        || byte == '-' || byte == '.' || byte == '_';
}

// Only values below 0x800 fit, and callers pass single bytes. For example, 0xE9 gives
// 0xC0|(0xE9>>6) = 0xC3 and 0x80|(0xE9&0x3F) = 0xA9, which is the UTF-8 of U+00E9.
void append_code_point(std::string& out, unsigned value)
{
    if (value < 0x80) {
        out += static_cast<char>(value);
    } else {
        out += static_cast<char>(0xC0 | (value >> 6));
        out += static_cast<char>(0x80 | (value & 0x3F));
    }
}

// Two bytes read as an unsigned 8-bit hexadecimal number; a leading "+" is allowed, so "+A" is 10.
std::optional<unsigned> hex_byte(char first, char second)
{
    // The second digit is checked first, so "+z" fails and "+A" gives 10 without any high digit.
    auto low = platform::percent::hex_digit(second);
    if (!low)
        return std::nullopt;
    if (first == '+')
        return *low;
    auto high = platform::percent::hex_digit(first);
    if (!high)
        return std::nullopt;
    return *high * 16 + *low;
}

}

Pkce generate_pkce()
{
    std::string verifier = platform::base64::encode_url(platform::random::bytes(32));
    // The challenge hashes the verifier's base64url text, not the 32 random bytes behind it.
    auto digest = platform::digest::sha256(verifier);
    std::string challenge = platform::base64::encode_url(
        std::string_view(reinterpret_cast<char const*>(digest.data()), digest.size()));
    return { std::move(verifier), std::move(challenge) };
}

std::string generate_state()
{
    return platform::base64::encode_url(platform::random::bytes(16));
}

std::string form_encode(std::string_view text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (is_form_literal(byte)) {
            out += c;
        } else if (byte == ' ') {
            out += '+';
        } else {
            out += '%';
            // The high nibble is written before the low one, so the byte 0x2F becomes "%2F".
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        }
    }
    return out;
}

std::string form_body(std::span<QueryPair const> pairs)
{
    std::string out;
    for (auto const& pair : pairs) {
        if (!out.empty())
            out += '&';
        out += form_encode(pair.name);
        out += '=';
        out += form_encode(pair.value);
    }
    return out;
}

std::string redirect_uri(std::uint16_t port)
{
    return fmt::format("http://localhost:{}", port);
}

std::string build_authorization_url(OAuthConfig const& config, std::string_view authorization_endpoint,
    std::string_view redirect, std::string_view state, std::string_view code_challenge)
{
    std::vector<QueryPair> pairs {
        { "client_id", config.client_id },
        { "response_type", "code" },
        { "redirect_uri", redirect },
        { "scope", provider_scope(config.provider) },
        { "state", state },
        { "code_challenge", code_challenge },
        { "code_challenge_method", "S256" },
    };
    if (auto extra = provider_extra_parameter(config.provider))
        pairs.push_back(*extra);
    return fmt::format("{}?{}", authorization_endpoint, form_body(pairs));
}

std::string decode_callback_value(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '+') {
            out += ' ';
        } else if (byte == '%') {
            // Missing digits at the end of the text read as '0', so a trailing "%" tries "00" and
            // yields the character U+0000.
            char first = i + 1 < text.size() ? text[i + 1] : '0';
            char second = i + 2 < text.size() ? text[i + 2] : '0';
            if (auto value = hex_byte(first, second)) {
                append_code_point(out, *value);
            } else {
                out += '%';
                append_code_point(out, static_cast<unsigned char>(first));
                append_code_point(out, static_cast<unsigned char>(second));
            }
            // The two bytes after "%" are skipped whether or not they decoded; past the end of the
            // text this simply ends the loop.
            i += 2;
        } else {
            append_code_point(out, byte);
        }
    }
    return out;
}

}

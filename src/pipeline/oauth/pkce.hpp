#pragma once
// The pieces of the authorization-code sign-in with PKCE (RFC 7636, method S256): the
// verifier and challenge, the state, the form encoding of the URL standard, the
// authorization URL and the decoding of callback values. Pure functions, safe from any thread.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "pipeline/oauth/provider.hpp"

namespace pipeline::oauth {

struct Pkce {
    std::string verifier;  // base64url of 32 random bytes: 43 characters
    std::string challenge; // base64url of SHA-256 over the verifier's ASCII: 43 characters
};

Pkce generate_pkce();

// base64url of 16 random bytes: 22 characters.
std::string generate_state();

// application/x-www-form-urlencoded as the URL standard writes it: ASCII letters, digits and
// "*-._" stay, a space becomes "+", every other byte "%XX" in upper case.   "a b/é" -> "a+b%2F%C3%A9"
std::string form_encode(std::string_view text);

// "name=value&name=value", both sides form-encoded, in the given order.
std::string form_body(std::span<QueryPair const> pairs);

// "http://localhost:PORT": the loopback name, which providers accept with any port.
std::string redirect_uri(std::uint16_t port);

// The authorization endpoint with client_id, response_type, redirect_uri, scope, state,
// code_challenge, code_challenge_method and the provider's extra pair, in that order. The
// client secret never appears in it.
std::string build_authorization_url(OAuthConfig const& config, std::string_view authorization_endpoint,
    std::string_view redirect, std::string_view state, std::string_view code_challenge);

// Decodes a callback value one byte to one character: "+" is a space, "%" and the next two
// bytes (a missing byte counts as "0") give the character of that hexadecimal value when they
// read as one, else stay as they are; every other byte becomes the character of its value.
// "%41" -> "A", "%C3%A9" -> "\u00C3\u00A9", "%z" -> "%z0", "%+A" -> "\n". Always valid UTF-8.
std::string decode_callback_value(std::string_view text);

}

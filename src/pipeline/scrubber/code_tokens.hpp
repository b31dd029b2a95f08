#pragma once
// Code-like tokens: identifiers, account and reference codes, keys and long numbers among the
// white-space-separated tokens of a text become "[REDACTED_ID]". Ordinary words, short tokens,
// placeholders, links, addresses, small numbers, ordinals, versions, file names, amounts and
// percentages stay.   "Ref ID:XK42ZZ." -> "Ref [REDACTED_ID]."

#include <string>
#include <string_view>
#include <vector>

#include "pipeline/email.hpp"

namespace pipeline::scrubber {

inline constexpr std::string_view kRedactedId = "[REDACTED_ID]";
inline constexpr std::string_view kSensitiveCode = "SENSITIVE_CODE";

// The decision for one token, already trimmed of its surrounding punctuation.
bool is_code_like(std::string_view token);

// The text with every code-like token replaced; one record per replaced token, in text order.
// Punctuation trimmed off a token's ends stays in the text; white space is never changed.
std::string redact_code_like_tokens(std::string_view text, std::vector<PiiReplacement>& records);

// The same on a text in place; true when it changed (a text without such tokens is not copied).
bool redact_code_like_tokens_in_place(std::string& text, std::vector<PiiReplacement>& records);

}

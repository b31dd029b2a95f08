#pragma once
// The end of a scrubbed body: signatures, mobile footers, sign-offs, quoted history, forwarded
// headers and disclaimers are cut away, so that only the newly written text stays.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pipeline::scrubber {

// Case-sensitive; the body is cut before the first of each, in this order.
inline constexpr std::array<std::string_view, 4> kBodyCutMarkers = {
    "\n-- \n", "\n--\n", "\nSent from my ", "\nGet Outlook for ",
};

inline constexpr std::array<std::string_view, 12> kSignoffPrefixes = {
    "kind regards", "best regards", "warm regards", "many thanks", "yours sincerely", "yours faithfully",
    "best wishes", "with thanks", "regards,", "thanks,", "cheers,", "thank you,",
};

inline constexpr std::array<std::string_view, 7> kDisclaimerPrefixes = {
    "disclaimer", "confidential", "this email is confidential", "this message is intended",
    "if you are not the intended recipient", "please consider the environment", "think before you print",
};

inline constexpr std::string_view kOriginalMessage = "-----Original Message-----";

// The body before the first occurrence of each marker in turn (each search in what is left).
std::string_view cut_at_markers(std::string_view body);

// The byte offset of the first line whose trim-start, lower-cased form starts with one of the
// (lower-case) prefixes.
std::optional<std::size_t> find_line_prefix_ci(std::string_view text, std::span<std::string_view const> prefixes);

// The byte offset of the first sign-off line: a line whose trim-start, lower-cased form starts
// with a sign-off prefix and which holds after it only punctuation and at most three capitalised
// words or placeholders. "Kind regards," "Regards, Ann" "Many thanks!" are; "Thanks, I will
// check." is not.
std::optional<std::size_t> find_signoff_line(std::string_view text);

// The text before the earliest sign-off, history marker, reply header ("On ... wrote:"),
// forward header ("From:" then lines with "sent:", "to:", "subject:") or disclaimer; trimmed.
std::string strip_boilerplate(std::string_view text);

// Cut, trim, strip_boilerplate, drop quoted lines, trim.
std::string finish_body(std::string_view body);

// The same in the body's own storage, which it keeps unless quoted lines or a "\r" make a new text.
void finish_body_in_place(std::string& body);

}

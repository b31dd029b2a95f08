// How the scrubber fuzz target reads its input as a message, shared with the tests that hold
// its seeds to the reference scrub: From, To, Cc, subject and body separated by 0x1F, list
// entries by 0x1E; missing fields are empty.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pipeline/email.hpp"

namespace scrubber_fuzz_input {

inline std::vector<std::string> split(std::string_view text, char separator)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == separator) {
            parts.emplace_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

inline pipeline::RawEmail email(std::string_view input)
{
    auto fields = split(input, '\x1F');
    fields.resize(5);
    pipeline::RawEmail raw;
    raw.id = "fuzz";
    raw.from = fields[0];
    if (!fields[1].empty())
        raw.to = split(fields[1], '\x1E');
    if (!fields[2].empty())
        raw.cc = split(fields[2], '\x1E');
    raw.subject = fields[3];
    raw.body = fields[4];
    return raw;
}

}

#pragma once
// Line starts found many at a time. The line-anchored patterns ("^" under "(?m)": the start of
// the text, or right after a "\n") look only at lines whose first byte can begin a match, and
// most lines' first byte cannot: one vector scan then replaces a "\n" search per line.

#include <cstddef>
#include <string_view>

#include "platform/simd.hpp"

namespace pipeline::scrubber {

// The first bytes a line is looked at for: (byte | fold) in [low, low + span] of either range.
struct LineLead {
    unsigned char fold;
    unsigned char low[2];
    unsigned char span[2];

    bool takes(char c) const
    {
        auto byte = static_cast<unsigned char>(static_cast<unsigned char>(c) | fold);
        return static_cast<unsigned char>(byte - low[0]) <= span[0] || static_cast<unsigned char>(byte - low[1]) <= span[1];
    }
};

// The first line start at or after `from`, before the end, whose first byte `lead` takes, or npos.
std::size_t next_line_start(std::string_view s, std::size_t from, LineLead const& lead,
    platform::simd::Width width = platform::simd::best());

}

#pragma once
// One compiled catalogue for every scrubber test of the executable, and helpers to read records.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pipeline/email.hpp"
#include "pipeline/scrubber/patterns.hpp"
#include "pipeline/scrubber/scrubber.hpp"

namespace scrubber_test {

inline pipeline::scrubber::PiiScrubber const& scrubber()
{
    static auto const created = pipeline::scrubber::PiiScrubber::create();
    if (!created)
        ADD_FAILURE() << created.error().display();
    return *created;
}

inline pipeline::scrubber::Catalogue const& catalogue()
{
    return scrubber().catalogue();
}

// "CATEGORY:original" per record, in order.
inline std::vector<std::string> describe(std::vector<pipeline::PiiReplacement> const& records)
{
    std::vector<std::string> out;
    for (auto const& record : records)
        out.push_back(record.category + ":" + record.original);
    return out;
}

}

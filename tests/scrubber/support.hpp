#pragma once
// One compiled catalogue for every scrubber test of the executable, and helpers to read records.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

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

// A finder that gives a pattern's matches without the engine, one after another, against the
// pattern's own find-all.
inline void expect_finder_matches_pattern(pipeline::scrubber::PatternId id,
    std::optional<platform::regex::Span> (*find)(std::string_view, std::size_t), std::string_view text)
{
    SCOPED_TRACE(fmt::format("{} on {:?}", pipeline::scrubber::Catalogue::name(id), text));
    auto whole = catalogue()[id].find_all(text);
    ASSERT_TRUE(whole);
    std::vector<platform::regex::Span> found;
    for (std::size_t from = 0;;) {
        auto next = find(text, from);
        if (!next)
            break;
        found.push_back(*next);
        from = next->end;
    }
    ASSERT_EQ(found.size(), whole->size());
    for (std::size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(found[i].start, (*whole)[i].start);
        EXPECT_EQ(found[i].end, (*whole)[i].end);
    }
}

}

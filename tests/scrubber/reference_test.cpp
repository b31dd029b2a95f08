// The scrub against the reference scrub (reference_scrub.hpp) on the benchmark's generated
// corpora: every record the same, byte for byte.

#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "../../bench/scrubber_corpus.hpp"
#include "platform/json_writer.hpp"
#include "scrubber/reference_scrub.hpp"
#include "scrubber/support.hpp"

namespace {

// A fuzz input: From, To, Cc, subject and body separated by 0x1F, list entries by 0x1E.
std::vector<std::string> split(std::string_view text, char separator)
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

pipeline::RawEmail fuzz_email(std::string_view input)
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

std::string as_json(pipeline::ScrubbedEmail scrubbed)
{
    scrubbed.id.clear();
    return platform::json::to_json_text(scrubbed);
}

}

TEST(ScrubReference, GeneratedCorporaAgree)
{
    auto const reference = scrubber_reference::ReferenceScrubber::create();
    ASSERT_TRUE(reference);
    auto raws = bench_corpus::generate(1500, 7);
    for (auto& raw : bench_corpus::generate_dense(500, 7))
        raws.push_back(std::move(raw));
    std::size_t mismatches = 0;
    for (auto const& raw : raws) {
        auto scrubbed = scrubber_test::scrubber().scrub(raw);
        ASSERT_TRUE(scrubbed) << scrubbed.error().display();
        auto expected = reference->scrub(raw);
        ASSERT_TRUE(expected) << raw.id;
        if (as_json(*scrubbed) != as_json(*expected) && ++mismatches <= 3) {
            ADD_FAILURE() << raw.id << "\nscrub:     " << as_json(*scrubbed) << "\nreference: " << as_json(*expected);
        }
    }
    EXPECT_EQ(mismatches, 0u);
}

TEST(ScrubReference, FuzzSeedsAgree)
{
    auto const reference = scrubber_reference::ReferenceScrubber::create();
    ASSERT_TRUE(reference);
    auto const folder = std::filesystem::path(VESTRIEL_SOURCE_DIR) / "fuzz" / "corpus" / "scrubber";
    std::size_t seeds = 0;
    for (auto const& entry : std::filesystem::directory_iterator(folder)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream buffer;
        buffer << in.rdbuf();
        auto const raw = fuzz_email(buffer.str());
        SCOPED_TRACE(entry.path().filename().string());
        auto scrubbed = scrubber_test::scrubber().scrub(raw);
        ASSERT_TRUE(scrubbed) << scrubbed.error().display();
        if (auto expected = reference->scrub(raw)) {
            EXPECT_EQ(as_json(*scrubbed), as_json(*expected));
        }
        ++seeds;
    }
    EXPECT_GT(seeds, 0u);
}

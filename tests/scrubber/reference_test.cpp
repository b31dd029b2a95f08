// The scrub against the reference scrub (reference_scrub.hpp) on the benchmark's generated
// corpora: every record the same, byte for byte.

#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "../../bench/scrubber_corpus.hpp"
#include "../../fuzz/scrubber_input.hpp"
#include "platform/json_writer.hpp"
#include "scrubber/reference_scrub.hpp"
#include "scrubber/support.hpp"

namespace {

// Taken by value so the id can be cleared: the scrub gives each call its own id, while the
// reference gives none.
std::string as_json(pipeline::ScrubbedEmail scrubbed)
{
    scrubbed.id.clear();
    return platform::json::to_json_text(scrubbed);
}

}

// 2000 e-mails, 1500 ordinary and 500 dense, both from seed 7. Each mismatch is counted, but only
// the first three are printed in full.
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

// Each seed file is read whole as bytes and turned into an e-mail. The scrub must succeed, while a
// reference failure only skips that seed's comparison.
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
        auto const raw = scrubber_fuzz_input::email(buffer.str());
        SCOPED_TRACE(entry.path().filename().string());
        auto scrubbed = scrubber_test::scrubber().scrub(raw);
        ASSERT_TRUE(scrubbed) << scrubbed.error().display();
        if (auto expected = reference->scrub(raw)) {
            EXPECT_EQ(as_json(*scrubbed), as_json(*expected));
        }
        ++seeds;
    }
    // An empty seed folder must not pass with nothing compared.
    EXPECT_GT(seeds, 0u);
}

// Our encodings against the reference implementation's, for every setting of expected.json.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/parallel.hpp"
#include "tokenizer/reference_support.hpp"

namespace {

using platform::tokenizer::Encoding;

// Each setting's tokenizer is built once and reused for all of that setting's cases.
TEST(TokenizerReference, EveryCaseMatches)
{
    platform::parallel::Pool pool(4);
    std::size_t compared = 0;
    for (auto const& setting : reference::expected()) {
        SCOPED_TRACE(setting["name"].get<std::string>());
        auto tokenizer = reference::tokenizer_for(setting);
        for (auto const& entry : setting["cases"]) {
            // A batch case goes through encode_batch on the four-thread pool. Each result is
            // matched by index to its record, so results must come back in input order.
            if (entry.contains("batch")) {
                std::vector<std::string> texts;
                for (auto const& record : entry["batch"])
                    texts.push_back(record["text"]);
                auto encodings = tokenizer.encode_batch(std::span<std::string const>(texts), pool);
                ASSERT_TRUE(encodings.has_value()) << encodings.error();
                ASSERT_EQ(encodings->size(), texts.size());
                for (std::size_t i = 0; i < texts.size(); ++i) {
                    EXPECT_EQ(reference::as_json((*encodings)[i]), reference::expected_of(entry["batch"][i])) << "text: " << texts[i];
                    ++compared;
                }
                continue;
            }
            std::string text = entry["text"];
            auto encoding = tokenizer.encode(text);
            ASSERT_TRUE(encoding.has_value()) << encoding.error();
            EXPECT_EQ(reference::as_json(*encoding), reference::expected_of(entry)) << "text: " << text;
            ++compared;
        }
    }
    // Each compared text counts once, so requiring more than 1000 comparisons guards against an
    // expected.json that loads but holds few cases.
    EXPECT_GT(compared, 1000u);
}

}

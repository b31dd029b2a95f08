// De-duplication on arbitrary texts (cut at NUL bytes, invalid UTF-8 included): never a
// crash, the groups always partition the messages, and the fast shingle keys always equal
// the keys of the shingle strings.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/minhash.hpp"

namespace minhash = pipeline::minhash;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view input(reinterpret_cast<char const*>(data), size);
    std::vector<std::string> texts;
    std::vector<pipeline::ScrubbedEmail> emails;
    // Cuts the input at each NUL into at most 64 texts; the `<=` makes an empty input, or one
    // ending in NUL, add a trailing empty text, so "a\0" gives "a" and "".
    for (std::size_t start = 0; start <= input.size() && texts.size() < 64;) {
        std::size_t end = input.find('\0', start);
        if (end == std::string_view::npos)
            end = input.size();
        texts.emplace_back(input.substr(start, end - start));
        pipeline::ScrubbedEmail email;
        // The record's body is only 'x' repeated text length mod 7 times, so a 10-byte text gives
        // "xxx".
        email.body_scrubbed.assign(texts.back().size() % 7, 'x');
        emails.push_back(std::move(email));
        start = end + 1;
    }

    // Keys built one shingle at a time must equal the batch shingle_keys, in the same order.
    for (auto const& text : texts) {
        std::vector<std::uint64_t> keys;
        for (auto const& shingle : minhash::shingles(text))
            keys.push_back(minhash::shingle_key(shingle));
        if (keys != minhash::shingle_keys(text))
            std::abort();
    }

    auto result = pipeline::Deduplicator::deduplicate_from_texts(emails, texts);
    if (!result)
        std::abort();
    // Counts each index; an out-of-range index or a second sighting aborts, so no message sits in
    // two groups.
    std::vector<int> seen(texts.size(), 0);
    for (auto const& group : result->groups) {
        if (group.empty())
            std::abort();
        for (auto index : group) {
            if (index >= texts.size() || seen[index]++)
                std::abort();
        }
    }
    // One kept message per group, and kept plus removed must account for every text.
    if (result->groups.size() != result->kept.size() || result->removed_count + result->kept.size() != texts.size())
        std::abort();
    return 0;
}

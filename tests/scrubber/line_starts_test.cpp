#include <algorithm>
#include <random>

#include <fmt/format.h>

#include "pipeline/scrubber/line_starts.hpp"
#include "pipeline/scrubber/passes.hpp"
#include "pipeline/scrubber/patterns.hpp"
#include "scrubber/support.hpp"

using namespace pipeline::scrubber;
using scrubber_test::catalogue;

TEST(PatternCatalogue, LineStartsAgreeAtEveryWidthAndStart)
{
    // Blocks of sixteen and thirty-two "\n"s, with the byte after each read one further, against
    // a byte-by-byte walk from every start: line starts at both ends of a block, at the text's
    // start and end, a "\n" as the last byte, and bytes that pass only after folding or not at all.
    std::string long_text;
    for (int i = 0; i < 90; ++i)
        long_text += i % 7 == 0 ? "\nD" : i % 5 == 0 ? "\nh" : i % 3 == 0 ? "\nZx" : i % 2 == 0 ? "ab\n\n" : "\n\xC4";
    char const* const kTexts[] = { "", "\n", "D", "x\n", "\nD", "Dear\nHi\nhello\nAnn\n", "\n\nd\n@\n[\n`\n{\n\xC4\nA",
        "0123456789abcdef\nD0123456789abcdef0123456789abcde\nh" };
    std::vector<std::string> texts(std::begin(kTexts), std::end(kTexts));
    texts.push_back(long_text);
    texts.push_back(long_text + "\n");
    LineLead const kLeads[] = { { 0x20, { 'd', 'h' }, { 0, 0 } }, { 0, { 'A', 'A' }, { 'Z' - 'A', 'Z' - 'A' } } };
    std::vector<platform::simd::Width> widths { platform::simd::Width::Sse2 };
    if (platform::simd::best() == platform::simd::Width::Avx2)
        widths.push_back(platform::simd::Width::Avx2);
    for (auto const& lead : kLeads)
        for (auto const& owned : texts) {
            // Exactly its bytes, without the string's terminator: a read past the end is caught.
            std::vector<char> const bytes(owned.begin(), owned.end());
            std::string_view const text(bytes.data(), bytes.size());
            for (std::size_t from = 0; from <= text.size() + 1; ++from) {
                std::size_t expected = std::string_view::npos;
                for (std::size_t at = from; at < text.size() && expected == std::string_view::npos; ++at)
                    if ((at == 0 || text[at - 1] == '\n') && lead.takes(text[at]))
                        expected = at;
                for (auto width : widths) {
                    SCOPED_TRACE(fmt::format("fold {} from {} in {:?}", lead.fold, from, text));
                    EXPECT_EQ(next_line_start(text, from, lead, width), expected);
                }
            }
        }
}

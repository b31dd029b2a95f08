// The rule-based scrub on arbitrary messages: never a crash or a match error, every output text
// valid UTF-8 and its JSON readable again; the same record as the reference scrub; the one-pass
// search for a name agrees with the name's pattern. Input: From, To, Cc, subject and body separated by 0x1F; list entries by 0x1E.
// The libFuzzer timeout is the hang guard (a long run of spaces after "account" is a seed).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/email.hpp"
#include "pipeline/scrubber/name_harvest.hpp"
#include "pipeline/scrubber/name_list.hpp"
#include "pipeline/scrubber/name_replacer.hpp"
#include "pipeline/scrubber/scrubber.hpp"
#include "platform/json.hpp"
#include "platform/text.hpp"
#include "../tests/scrubber/reference_scrub.hpp"
#include "scrubber_input.hpp"

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    static auto const scrubber = pipeline::scrubber::PiiScrubber::create();
    check(scrubber.has_value());

    auto const raw = scrubber_fuzz_input::email({ reinterpret_cast<char const*>(data), size });

    auto scrubbed = scrubber->scrub(raw);
    check(scrubbed.has_value());
    namespace text = platform::text;
    check(text::is_valid_utf8(scrubbed->from_scrubbed) && text::is_valid_utf8(scrubbed->subject_scrubbed)
        && text::is_valid_utf8(scrubbed->body_scrubbed));
    check(scrubbed->to_scrubbed.size() == raw.to.size() && scrubbed->cc_scrubbed.size() == raw.cc.size());
    for (auto const& entry : scrubbed->to_scrubbed)
        check(text::is_valid_utf8(entry));
    for (auto const& entry : scrubbed->cc_scrubbed)
        check(text::is_valid_utf8(entry));
    for (auto const& record : scrubbed->pii_replacements)
        check(text::is_valid_utf8(record.original));
    auto json = pipeline::serialize_scrubbed_emails({ *scrubbed });
    check(platform::json::parse_strict(json).has_value());

    // The same record as the reference scrub, which takes no shortcut (unless one of its plain
    // patterns fails on this input, where the scrub's regions spared the engine).
    static auto const reference = scrubber_reference::ReferenceScrubber::create();
    check(reference.has_value());
    if (auto expected = reference->scrub(raw)) {
        auto actual = *scrubbed;
        actual.id.clear();
        check(pipeline::serialize_scrubbed_emails({ actual }) == pipeline::serialize_scrubbed_emails({ *expected }));
    }

    // The subject's first word as a name, replaced in the body both ways.
    namespace scrub = pipeline::scrubber;
    auto words = text::split_words(raw.subject);
    if (!words.empty() && text::is_valid_utf8(raw.body) && text::is_valid_utf8(words[0])) {
        std::string const name(words[0]);
        std::optional<scrub::FoldedName> unicode;
        if (!scrub::is_ascii(name))
            unicode = scrub::FoldedName::of(name);
        if (!unicode || !unicode->run.empty()) {
            auto by_pattern = scrub::replace_case_insensitive(raw.body, name, "[P]");
            check(by_pattern.has_value());
            std::string const fold = scrub::ascii_fold(name);
            scrub::NameSearch const search { fold, unicode ? &*unicode : nullptr, "[P]" };
            scrub::NameReplacer replacer;
            replacer.use(std::span(&search, 1));
            std::string by_search = raw.body;
            std::vector<char> changed;
            replacer.replace(by_search, changed);
            check(*by_pattern == by_search);
        }
    }
    return 0;
}

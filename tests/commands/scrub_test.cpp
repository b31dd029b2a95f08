/*
 * Tests the review commands save_reviewed_emails, save_interrogation_results and update_settings
 * through the Backend harness. record builds the JSON for one scrubbed e-mail with a chosen id,
 * included flag and body, and emails wraps those records in an {"emails":[...]} payload.
 */
#include <gtest/gtest.h>

#include "commands/later_stages.hpp"
#include "support/harness.hpp"

using app::Reply;
using pipeline::ScrubbedEmail;
using testing_support::Backend;
using testing_support::fill_later_stages;

namespace {

std::string record(std::string const& id, bool included, std::string const& body = "b")
{
    // Doubled braces are fmt escapes for literal braces. The body is inserted unescaped, so
    // callers pass JSON-escaped text, as the edited-quotes case does.
    return fmt::format(R"({{"id":"{}","original_id":"o","from_scrubbed":"","to_scrubbed":[],"cc_scrubbed":[],"subject_scrubbed":"","date":"","body_scrubbed":"{}","pii_replacements":[],"included":{}}})",
        id, body, included ? "true" : "false");
}

std::string emails(std::vector<std::string> const& records)
{
    return fmt::format(R"({{"emails":[{}]}})", fmt::join(records, ","));
}


}

TEST(ReviewCommands, SaveReviewedKeepsTheIncludedAndResetsLaterStages)
{
    struct Case {
        char const* name;
        std::vector<std::string> given;
        std::uint64_t kept;
    };
    Case const kCases[] = {
        { "some included", { record("a", true, R"(edited \"text\")"), record("b", false), record("c", true) }, 2 },
        { "none included", { record("a", false) }, 0 },
        { "empty list", {}, 0 },
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.name);
        Backend backend;
        fill_later_stages(backend.state());
        // The reply is the number of included records, written as a decimal string. Excluded
        // records are dropped, not stored.
        EXPECT_EQ(backend.call("save_reviewed_emails", emails(c.given)), (Reply { Reply::Kind::Ok, std::to_string(c.kept) }));
        auto stored = backend.state().scrubbed_emails.copy();
        ASSERT_EQ(stored.size(), c.kept);
        for (auto const& email : stored)
            EXPECT_TRUE(email.included);
        testing_support::expect_later_stages_reset(backend.state());
        // Stored exactly as given.
        EXPECT_EQ(backend.call("get_scrubbed_emails").text, pipeline::serialize_scrubbed_emails(stored));
    }
    // A backend with nothing saved replies with an empty JSON array.
    EXPECT_EQ(Backend().call("get_scrubbed_emails"), (Reply { Reply::Kind::Ok, "[]" }));
}

TEST(ReviewCommands, InterrogationResultsMergeById)
{
    Backend backend;
    // The excluded "x" is not counted, so the reply is 2.
    EXPECT_EQ(backend.call("save_interrogation_results", emails({ record("a", true, "first"), record("b", true), record("x", false) })).text, "2");
    // The reply counts the included records in this call, 3, with the duplicate "c" included.
    EXPECT_EQ(backend.call("save_interrogation_results", emails({ record("a", true, "second"), record("c", true), record("c", true) })).text, "3");
    auto stored = backend.state().interrogation_results.copy();
    std::vector<std::string> order;
    for (auto const& email : stored)
        order.push_back(email.id + ":" + email.body_scrubbed);
    // The stored list was [a:first, b] before the second call. The new "a" replaces the old one
    // but is appended at the end, and both copies of "c" are kept, which gives b, a, c, c.
    EXPECT_EQ(order, (std::vector<std::string> { "b:b", "a:second", "c:b", "c:b" }));
}

TEST(ReviewCommands, UpdateSettingsSetsOnlyTheSwitch)
{
    Backend backend;
    // The first two fields are left unchanged by update_settings. Only ner_enabled follows the
    // request.
    backend.state().settings.replace({ "Engineer", "Law", false });
    EXPECT_EQ(backend.call("update_settings", R"({"nerEnabled":true})"), (Reply { Reply::Kind::Ok, "null" }));
    EXPECT_EQ(backend.state().settings.copy(), (app::AppSettings { "Engineer", "Law", true }));
    EXPECT_EQ(backend.call("update_settings", R"({"nerEnabled":false})").text, "null");
    EXPECT_FALSE(backend.state().settings.copy().ner_enabled);
}

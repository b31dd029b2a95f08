/*
 * Tests how raw and scrubbed email records are read from strictly parsed JSON, both as objects and
 * as positional arrays, and the error texts each refusal gives. It then checks that writing and
 * reading back loses nothing, and that presized list writers and deferred piece-by-piece writers
 * produce exactly the plain writer's text.
 */
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "pipeline/email.hpp"

using namespace pipeline;
namespace json = platform::json;

namespace {

// A minimal raw record that sets every field.
constexpr char kRaw[] = R"({"id":"1","from":"a@x","to":["b@x"],"cc":[],"subject":"s","date":"d","body":"b","message_id":"m"})";

// Folds both stages into one string: parse_strict failures get a "parse: " prefix, reading
// failures come back as they are, and success is "ok".
std::string read_raw_complaint(std::string_view text)
{
    auto value = json::parse_strict(text);
    if (!value)
        return "parse: " + value.error();
    auto email = read_raw_email(*value);
    return email ? "ok" : email.error();
}

}

TEST(EmailRecords, RawEmailReadingRules)
{
    struct Case {
        char const* name;
        std::string_view text;
        char const* outcome;
    };
    // Nested errors start with a path such as ".to[0]" and top-level ones have none. A duplicate
    // key is already refused by parse_strict, hence its "parse: " prefix. Arrays are read by
    // position and must have exactly 8 elements. Unknown keys are ignored, but keys must match in
    // case.
    constexpr Case kCases[] = {
        { "object", kRaw, "ok" },
        { "extra key ignored", R"({"id":"1","from":"","to":[],"cc":[],"subject":"","date":"","body":"","message_id":"","x":{"y":[1]}})", "ok" },
        { "positional array", R"(["1","a",["b"],[],"s","d","b","m"])", "ok" },
        { "positional array too short", R"(["1","a",["b"],[],"s","d","b"])", "invalid length 7, expected struct RawEmail with 8 elements" },
        { "missing message_id", R"({"id":"1","from":"","to":[],"cc":[],"subject":"","date":"","body":""})", "missing field `message_id`" },
        { "message_id null", R"({"id":"1","from":"","to":[],"cc":[],"subject":"","date":"","body":"","message_id":null})", ".message_id: invalid type: null, expected a string" },
        { "duplicate key", R"({"id":"1","id":"2","from":"","to":[],"cc":[],"subject":"","date":"","body":"","message_id":""})", "parse: duplicate field `id`" },
        { "to not a list", R"({"id":"1","from":"","to":"b","cc":[],"subject":"","date":"","body":"","message_id":""})", ".to: invalid type: string \"b\", expected a sequence" },
        { "to element not a string", R"({"id":"1","from":"","to":[null],"cc":[],"subject":"","date":"","body":"","message_id":""})", ".to[0]: invalid type: null, expected a string" },
        { "a string is no record", R"("x")", "invalid type: string \"x\", expected struct RawEmail" },
        { "null is no record", "null", "invalid type: null, expected struct RawEmail" },
        { "keys are case-sensitive", R"({"ID":"1","from":"","to":[],"cc":[],"subject":"","date":"","body":"","message_id":""})", "missing field `id`" },
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_raw_complaint(c.text), c.outcome);
    }
}

TEST(EmailRecords, ScrubbedEmailReadingRules)
{
    auto complaint = [](std::string_view text) -> std::string {
        // Every text in this test parses, so the parse result is dereferenced without a check.
        auto email = read_scrubbed_email(*json::parse_strict(text));
        return email ? "ok" : email.error();
    };
    constexpr char kBase[] = R"("id":"i","original_id":"o","from_scrubbed":"f","to_scrubbed":[],"cc_scrubbed":[],"subject_scrubbed":"s","date":"d","body_scrubbed":"b")";
    // In the format string, "{{" and "}}" stand for single braces, so the base fields and `rest`
    // end up inside one object.
    auto with = [&](std::string_view rest) { return fmt::format("{{{},{}}}", kBase, rest); };

    EXPECT_EQ(complaint(with(R"("pii_replacements":[],"included":true)")), "ok");
    EXPECT_EQ(complaint(with(R"("pii_replacements":[],"included":"true")")), ".included: invalid type: string \"true\", expected a boolean");
    // start 5 with end 3 is accepted: the reader does not check their order, and the next line
    // shows a replacement can also be read by position.
    EXPECT_EQ(complaint(with(R"("pii_replacements":[{"original":"a","replacement":"[X]","category":"C","start":5,"end":3}],"included":false)")), "ok");
    EXPECT_EQ(complaint(with(R"("pii_replacements":[["a","[X]","C",0,0]],"included":false)")), "ok");
    // Offsets must be non-negative integers: -1 and 1.5 are refused with the element path in the
    // message.
    EXPECT_EQ(complaint(with(R"("pii_replacements":[{"original":"a","replacement":"[X]","category":"C","start":-1,"end":3}],"included":true)")),
        ".pii_replacements[0].start: invalid value: integer `-1`, expected u64");
    EXPECT_EQ(complaint(with(R"("pii_replacements":[{"original":"a","replacement":"[X]","category":"C","start":1.5,"end":3}],"included":true)")),
        ".pii_replacements[0].start: invalid type: floating point `1.5`, expected u64");
    EXPECT_EQ(complaint(with(R"("pii_replacements":[{"original":"a","category":"C","start":0,"end":0}],"included":true)")),
        ".pii_replacements[0]: missing field `replacement`");
    EXPECT_EQ(complaint(with(R"("included":true)")), "missing field `pii_replacements`");

    auto email = read_scrubbed_email(*json::parse_strict(with(R"("pii_replacements":[{"original":"a","replacement":"[X]","category":"C","start":5,"end":3}],"included":false)")));
    ASSERT_TRUE(email);
    EXPECT_EQ(email->pii_replacements.at(0).start, 5u);
    EXPECT_EQ(email->pii_replacements.at(0).end, 3u);
    EXPECT_FALSE(email->included);
}

TEST(EmailRecords, WriteThenReadIsLossless)
{
    RawEmail raw { "id-1", "Zoë \"Z\" <z@x>", { "a\\b", "tab\there" }, {}, "line\nbreak", "2024-01-02T03:04:05+01:00", "body\r\n\u00e9\u6771", "<not>stripped" };
    auto raw_text = json::to_json_text(raw);
    // The compact writer puts no blanks outside strings, so the first blank found is the one
    // inside the escaped "Zoë \"Z\"" name.
    EXPECT_EQ(raw_text.find(' '), raw_text.find(" \\\"Z")); // compact: the only blanks are inside texts
    EXPECT_EQ(read_raw_email(*json::parse_strict(raw_text)).value(), raw);

    ScrubbedEmail scrubbed { "s", "id-1", "[PERSON_1]", { "[EMAIL]" }, { "c" }, "subj", "d", "b\"", { { "Zoë", "[PERSON_1]", "NAME", 0, 0 } }, false };
    auto scrubbed_text = serialize_scrubbed_emails({ scrubbed });
    // Scrubbed records are written with their keys in this fixed order and no spaces.
    EXPECT_EQ(scrubbed_text,
        R"([{"id":"s","original_id":"id-1","from_scrubbed":"[PERSON_1]","to_scrubbed":["[EMAIL]"],"cc_scrubbed":["c"],"subject_scrubbed":"subj","date":"d","body_scrubbed":"b\"","pii_replacements":[{"original":"Zoë","replacement":"[PERSON_1]","category":"NAME","start":0,"end":0}],"included":false}])");
    EXPECT_EQ(read_scrubbed_emails(*json::parse_strict(scrubbed_text)).value(), std::vector { scrubbed });
    EXPECT_EQ(serialize_scrubbed_emails({}), "[]");

    // The list writers size their buffer beforehand; the text is the plain writer's.
    std::vector<RawEmail> raws(3, raw);
    // Each of the 5000 newlines becomes the two characters \n, 10000 in all, so the text outgrows
    // the presized buffer and must still match the plain writer.
    raws[1].body = std::string(5000, '\n'); // escapes double it: more than the size guessed
    EXPECT_EQ(serialize_raw_emails(raws), json::to_json_text(raws));
    EXPECT_EQ(read_raw_emails(*json::parse_strict(serialize_raw_emails(raws))).value(), raws);
    EXPECT_EQ(serialize_raw_emails({}), "[]");
}

TEST(EmailRecords, DeferredListsWriteTheSameTextInPieces)
{
    // Lists of a few pieces of a megabyte, empty lists, and one record larger than a piece.
    RawEmail raw { "id", "a@x", { "b@x" }, {}, "s\"", "d", std::string(300000, 'x') + "\n\u00e9", "m" };
    ScrubbedEmail scrubbed { "s", "id", "[EMAIL]", {}, { "c" }, "subj", "d", std::string(200000, 'y'), { { "Ann", "[PERSON_0]", "PERSON_NAME", 0, 0 } }, true };
    // One record of about 300 KB fits in a single piece, and only 9 records make the deferred
    // writer emit more than one piece.
    for (std::size_t count : { 0, 1, 9 }) {
        SCOPED_TRACE(count);
        auto raws = std::make_shared<std::vector<RawEmail> const>(count, raw);
        auto scrubbeds = std::make_shared<std::vector<ScrubbedEmail> const>(count, scrubbed);
        // Each pair puts a deferred writer over a shared list next to the whole-text serialiser
        // for the same list.
        for (auto [deferred, whole] : { std::pair { deferred_raw_emails(raws), serialize_raw_emails(*raws) },
                 std::pair { deferred_scrubbed_emails(scrubbeds), serialize_scrubbed_emails(*scrubbeds) } }) {
            std::vector<std::string> pieces;
            deferred.deferred->write([&](std::string_view piece) { pieces.emplace_back(piece); });
            // The pieces joined in order must equal the whole text exactly.
            EXPECT_EQ(fmt::format("{}", fmt::join(pieces, "")), whole);
            EXPECT_EQ(pieces.size() > 1, count == 9);
            // whole_text collects the same deferred value into one string with the same result.
            EXPECT_EQ(json::whole_text(deferred), whole);
        }
    }
}

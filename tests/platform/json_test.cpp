/*
 * Checks the strict JSON reader, the typed read helpers and the writer against exact text.
 * parse_strict must refuse what a lenient parse would take: a byte-order mark, duplicate keys
 * named with their path, trailing text, bad UTF-8 and nesting past kMaxDepth. It must also keep
 * unsigned, signed and floating numbers apart. Complaints must match word for word, and Writer and
 * quote must emit compact, escaped, repaired text. Every quoted string is fed back to
 * parse_strict, so the writer's output must satisfy the reader.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "platform/json.hpp"
#include "platform/json_writer.hpp"

namespace json = platform::json;

TEST(JsonStrictReader, RejectsWhatNlohmannWouldAccept)
{
    // One bracket past the limit and never closed: the case expects the depth complaint, not a
    // syntax error about the missing end.
    std::string const kDeep(json::kMaxDepth + 1, '[');
    struct Case {
        char const* name;
        std::string_view text;
        char const* complaint_part; // empty: accepted
    };
    Case const kCases[] = {
        { "plain object", R"({"a":1,"b":[true,null]})", "" },
        { "white space around", " \n{\"a\":1}\t ", "" },
        { "byte-order mark", "\xEF\xBB\xBF{}", "byte-order mark" },
        { "duplicate key", R"({"a":1,"a":2})", "duplicate field `a`" },
        { "duplicate key below the top names its place", R"({"emails":[{"id":"x"},{"id":"y","id":"z"}]})", "duplicate field `id` at emails[1]" },
        { "same key in sibling objects", R"([{"a":1},{"a":2}])", "" },
        { "trailing content", R"({} {})", "syntax error" },
        { "trailing garbage", "1x", "syntax error" },
        { "unterminated", R"({"a":)", "syntax error" },
        { "empty text", "", "syntax error" },
        { "invalid UTF-8 in a string", "\"\xC3\x28\"", "UTF-8" },
        { "deep nesting", kDeep, "nesting deeper" },
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.name);
        auto parsed = json::parse_strict(c.text);
        if (std::string_view(c.complaint_part).empty()) {
            EXPECT_TRUE(parsed.has_value()) << parsed.error();
        } else {
            // ASSERT ends the test on a wrongly accepted case, so error() below is only read from
            // a failed parse.
            ASSERT_FALSE(parsed.has_value());
            EXPECT_NE(parsed.error().find(c.complaint_part), std::string::npos) << parsed.error();
        }
    }
}

TEST(JsonStrictReader, KeepsTheExactNumberKind)
{
    // The kind follows the literal's spelling: no sign gives unsigned, a minus gives signed, and a
    // fraction or exponent gives float even for whole values such as 2.0 and 1e2.
    // 18446744073709551615 is 2^64 - 1, the largest 64-bit unsigned value, so it stays an integer.
    EXPECT_TRUE(json::parse_strict("2")->is_number_unsigned());
    EXPECT_TRUE(json::parse_strict("-2")->is_number_integer());
    EXPECT_TRUE(json::parse_strict("2.0")->is_number_float());
    EXPECT_TRUE(json::parse_strict("1e2")->is_number_float());
    EXPECT_TRUE(json::parse_strict("18446744073709551615")->is_number_unsigned());
    EXPECT_TRUE(json::parse_strict("18446744073709551616")->is_number_float()); // 2^64 fits no integer type
}

TEST(JsonTypeChecks, ComplaintsNameValueAndExpectation)
{
    struct Case {
        char const* text;
        std::uint64_t max;
        char const* expected; // "ok:N" or the complaint
    };
    // Both ends of 0..max are inclusive: 65535 passes, while 65536 and -1 are invalid values. Any
    // non-integer is an invalid type, and 1.0 is refused and shown as `1`, so a whole float is not
    // converted. Strings appear in double quotes, numbers and booleans in backticks, and arrays
    // and objects only by kind.
    constexpr Case kCases[] = {
        { "0", 65535, "ok:0" },
        { "65535", 65535, "ok:65535" },
        { "65536", 65535, "invalid value: integer `65536`, expected u16" },
        { "-1", 65535, "invalid value: integer `-1`, expected u16" },
        { "2.5", 65535, "invalid type: floating point `2.5`, expected u16" },
        { "1.0", 65535, "invalid type: floating point `1`, expected u16" },
        { "\"7\"", 65535, "invalid type: string \"7\", expected u16" },
        { "null", 65535, "invalid type: null, expected u16" },
        { "true", 65535, "invalid type: boolean `true`, expected u16" },
        { "[]", 65535, "invalid type: sequence, expected u16" },
        { "{}", 65535, "invalid type: map, expected u16" },
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.text);
        auto read = json::read_unsigned(*json::parse_strict(c.text), "u16", c.max);
        // Folding both outcomes into one string lets a single comparison check either the value or
        // the complaint.
        std::string got = read ? "ok:" + std::to_string(*read) : read.error();
        EXPECT_EQ(got, c.expected);
    }
    // These helpers take no name and use fixed wording, and a string holding true is not read as a
    // boolean. List complaints are prefixed with the failing element's index.
    EXPECT_EQ(json::read_text(nullptr).error(), "invalid type: null, expected a string");
    EXPECT_EQ(json::read_flag("true").error(), "invalid type: string \"true\", expected a boolean");
    EXPECT_EQ(json::read_text_list(*json::parse_strict(R"(["a",1])")).error(), "[1]: invalid type: integer `1`, expected a string");
}

TEST(JsonWriter, CompactWithKeysInWrittenOrder)
{
    // Keys come out in call order, z before a, with no spaces. Here each member's key() precedes
    // its value, and each begin_ call is closed by its matching end_.
    json::Writer writer;
    writer.begin_object();
    writer.key("z");
    writer.unsigned_integer(1);
    writer.key("a");
    writer.begin_array();
    writer.null();
    writer.boolean(false);
    writer.integer(-3);
    writer.begin_object();
    writer.end_object();
    writer.begin_array();
    writer.end_array();
    writer.end_array();
    writer.key("s");
    writer.string("x");
    writer.end_object();
    EXPECT_EQ(writer.text(), R"({"z":1,"a":[null,false,-3,{},[]],"s":"x"})");
}

TEST(JsonWriter, StringsAreEscapedAndAlwaysValidUtf8)
{
    struct Case {
        std::string_view in;
        std::string_view out;
    };
    constexpr Case kCases[] = {
        { "quote \" backslash \\ slash /", R"("quote \" backslash \\ slash /")" },
        { "\n\r\t\b\f\x01\x1f\x7f", "\"\\n\\r\\t\\b\\f\\u0001\\u001f\x7f\"" },
        { "Zoë 東京 🙂", "\"Zoë 東京 🙂\"" },
        { "bad \xC3 byte", "\"bad \xEF\xBF\xBD byte\"" },
        { "overlong \xC0\xAF", "\"overlong \xEF\xBF\xBD\xEF\xBF\xBD\"" },
        { "surrogate \xED\xA0\x80", "\"surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"" },
        { "cut \xE6\x9D", "\"cut \xEF\xBF\xBD\xEF\xBF\xBD\"" },
        { std::string_view("nul\0x", 5), R"("nul\u0000x")" },
        { "\"", R"("\"")" },
        { "\xFF", "\"\xEF\xBF\xBD\"" },
        { "\xFF" "a\xFE", "\"\xEF\xBF\xBD" "a\xEF\xBF\xBD\"" },
        { "line\n\xF0\x9F\x99\x82\\", "\"line\\n\xF0\x9F\x99\x82\\\\\"" },
        { "", R"("")" },
        { "plain words, then\"a quote\x01 and \xC3\xA9 past eight bytes\x7f\xC3",
            "\"plain words, then\\\"a quote\\u0001 and \xC3\xA9 past eight bytes\x7f\xEF\xBF\xBD\"" },
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(json::quote(c.in), c.out);
        // What we write, the strict reader reads back.
        EXPECT_TRUE(json::parse_strict(json::quote(c.in)).has_value());
    }
}

// Plain bytes are skipped eight at a time and the first byte that ends the run is found
// inside the word: each kind of such byte at every place in the first two words, with plain
// bytes after it.
TEST(JsonWriter, AByteThatEndsARunIsFoundAtEveryPlaceInAWord)
{
    struct Case {
        std::string_view in;
        std::string_view out;
    };
    // 0x1f is the last escaped control byte and 0x20 the first plain one. A lead byte followed by
    // x is replaced while the x is kept.
    constexpr Case kCases[] = {
        { "\"", "\\\"" },
        { "\\", "\\\\" },
        { "\n", "\\n" },
        { "\x1f\x20", "\\u001f " },
        { "\x01\x1f", "\\u0001\\u001f" },
        { "\xC3\xA9", "\xC3\xA9" },
        { "\xC3x", "\xEF\xBF\xBDx" },
    };
    for (auto const& c : kCases) {
        // place 0 to 15 moves each special input through every offset of the first two eight-byte
        // words. The plain tail shows that scanning resumes correctly after it.
        for (std::size_t place = 0; place < 16; ++place) {
            std::string const before(place, 'a');
            std::string const after = "#!0~ plain tail";
            SCOPED_TRACE(before + std::string(c.in));
            EXPECT_EQ(json::quote(before + std::string(c.in) + after), "\"" + before + std::string(c.out) + after + "\"");
        }
    }
}

TEST(JsonWriter, Float32IsShortestRoundTrip)
{
    auto write = [](float value) {
        json::Writer writer;
        writer.float32(value);
        return writer.take();
    };
    // 0.3f - 0.25f is not exactly 0.05 as a float, and 0.050000012 is the shortest text that reads
    // back to that float, far fewer digits than the same value needs as a double. Whole values
    // drop the fraction, and NaN and infinity become null.
    EXPECT_EQ(write(0.3f - 0.25f), "0.050000012");
    EXPECT_EQ(write(0.5f), "0.5");
    EXPECT_EQ(write(1.0f), "1");
    EXPECT_EQ(write(-0.1f), "-0.1");
    EXPECT_EQ(write(std::numeric_limits<float>::quiet_NaN()), "null");
    EXPECT_EQ(write(std::numeric_limits<float>::infinity()), "null");
}

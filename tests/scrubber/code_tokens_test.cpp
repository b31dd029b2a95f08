/*
 * Tests how the scrubber finds and hides code-like tokens such as IDs, dates and reference
 * numbers. is_code_like judges one token exactly as given, with no trimming.
 * redact_code_like_tokens and redact_code_like_tokens_in_place split text at white space, which
 * they copy unchanged, and trim punctuation off each token's ends. They replace a code-like core
 * with [REDACTED_ID] and record it as SENSITIVE_CODE followed by the untrimmed-core token. The two
 * forms must give the same text and the same records.
 */
#include "pipeline/scrubber/code_tokens.hpp"
#include "scrubber/support.hpp"

using namespace pipeline::scrubber;
using scrubber_test::describe;

TEST(CodeTokens, KeepOrRedact)
{
    struct Case {
        char const* token;
        bool redact;
    };
    // Kept tokens include placeholders, URLs and addresses, numbers up to seven digits, ordinals,
    // versions, file names and short letter-digit mixes; non-ASCII digits, letters and marks push
    // a token either way, as the rows with comments show.
    constexpr Case kCases[] = {
        // Kept.
        { "Q3", false }, { "the", false }, { "50%", false }, { "", false },
        { "[PERSON_0]", false }, { "[REDACTED_ID]", false },
        { "https://x.io/a1B2c3D4", false }, { "www.a1b2c3d4.com", false }, { "AB12CD34@x", false },
        { "2024", false }, { "1234567", false },
        { "12-34", false }, { "12:30", false }, { "10.50", false }, { "....", false }, { "----", false },
        { "21st", false }, { "100TH", false }, { "2nd", false }, { "v2.1.3", false }, { "V10", false },
        { "report2.pdf", false }, { "data_2024.xlsx", false },
        { "abc123", false }, { "x86_64", false }, { "12:30pm", false },
        { "AB12", false }, { "MP3s", false },
        { "well-known", false }, { "e-mail", false }, { "Zoë", false }, { "naïve", false },
        { "$1,000", false }, { "\u20AC50.00", false }, { "\u00A3300", false }, { "12.5%", false },
        { "١٢٣٤٥٦٧٨", false },      // Arabic-Indic digits are not ASCII digits: neither alpha nor digit
        { "Rene\u0301", true },     // a combining mark is neither alphanumeric nor punctuation
        // Redacted.
        { "12345678", true }, { "0123", true },
        { "123-456-789", true }, { "2024-01-15", true }, { "12_34_56", true },
        { "abcd1234", true }, { "AB123", true }, { "Q3-2024", true }, { "COVID-19", true }, { "iPhone12", true },
        { "and/or", true }, { "#hashtag", true },
        { "1/2/2024", true }, { "#1234", true }, { "+4420", true }, { "1,000%", true }, { "$1/2", true },
        { "ab12\u00A0", true },     // the token test itself does not trim white space
        { "ÄB12ÖC", true },         // upper-case, more than one digit, not 4 bytes
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.token);
        EXPECT_EQ(is_code_like(c.token), c.redact);
    }
}

TEST(CodeTokens, RedactsInPlace)
{
    struct Case {
        char const* name;
        char const* in;
        char const* out;
        std::vector<std::string> records;
    };
    // Only the trimmed core is replaced: brackets, quotes and trailing dots stay, but a bracket
    // inside a token does not split it, so the letters before "(" go into the replacement and the
    // record.
    Case const kCases[] = {
        { "trailing punctuation stays", "Ref ID:XK42ZZ.", "Ref [REDACTED_ID].", { "SENSITIVE_CODE:ID:XK42ZZ" } },
        { "leading punctuation stays", "(\"AB123\"),", "(\"[REDACTED_ID]\"),", { "SENSITIVE_CODE:AB123" } },
        { "placeholder after trimming", "([ORG]), x", "([ORG]), x", {} },
        { "white space kept exactly", " \t12345678\u00A0\u00A0x\r\n", " \t[REDACTED_ID]\u00A0\u00A0x\r\n", { "SENSITIVE_CODE:12345678" } },
        { "same code twice", "AB123 and AB123", "[REDACTED_ID] and [REDACTED_ID]",
            { "SENSITIVE_CODE:AB123", "SENSITIVE_CODE:AB123" } },
        { "code after long runs of words", "The, quick brown fox jumps\u00A0over:AB123\u2003and 12345678",
            "The, quick brown fox jumps\u00A0[REDACTED_ID]\u2003and [REDACTED_ID]", { "SENSITIVE_CODE:over:AB123", "SENSITIVE_CODE:12345678" } },
        { "letters before a bracket belong to the token", "abcdefghijklmnop(AB123) q", "[REDACTED_ID]) q",
            { "SENSITIVE_CODE:abcdefghijklmnop(AB123" } },
        { "no tokens", "  ", "  ", {} },
        { "only trimmed characters", "(((", "(((", {} },
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<pipeline::PiiReplacement> records;
        // describe turns the records into strings, so they compare against the SENSITIVE_CODE
        // entries in the table.
        EXPECT_EQ(redact_code_like_tokens(c.in, records), c.out);
        EXPECT_EQ(describe(records), c.records);
        std::string text = c.in;
        std::vector<pipeline::PiiReplacement> in_place;
        // The in-place form returns whether it replaced anything, so a row with no expected
        // records must give false.
        EXPECT_EQ(redact_code_like_tokens_in_place(text, in_place), !c.records.empty());
        EXPECT_EQ(text, c.out);
        EXPECT_EQ(describe(in_place), c.records);
        // Each record carries the same placeholder; the original token shows only in the record's
        // description.
        for (auto const& record : records)
            EXPECT_EQ(record.replacement, "[REDACTED_ID]");
    }
}

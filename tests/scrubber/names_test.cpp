/*
 * Tests the scrubber's name handling in three stages: harvesting candidate names from header
 * fields and from body patterns, preparing the list, and replacing names as whole words in any
 * case. replace_case_insensitive, applied one name at a time, is the reference. NameReplacer is
 * given all names at once through use, as NameSearch entries each pairing a name's ASCII fold with
 * a FoldedName for names holding non-ASCII bytes and the placeholder to insert. It then rewrites a
 * text in one pass. It must give the same text as the reference applied name by name in list
 * order, at every SIMD width the CPU offers. It must also give the same per-name flags for whether
 * each name changed anything.
 */
#include "pipeline/scrubber/name_harvest.hpp"
#include "pipeline/scrubber/name_list.hpp"
#include "pipeline/scrubber/name_replacer.hpp"
#include "scrubber/support.hpp"

using namespace pipeline::scrubber;
using scrubber_test::catalogue;

using Names = std::vector<std::string>;

TEST(NameHarvest, FromHeaderTexts)
{
    struct Case {
        char const* name;
        char const* header;
        Names names;
    };
    // The whole display part comes first, then its words trimmed of punctuation, then the
    // address's local part split at dots, hyphens and underscores; a one-word display name appears
    // twice, once whole and once as a word, and duplicates are left in.
    Case const kCases[] = {
        { "display name and address", "John Smith <john.smith@example.com>", { "John Smith", "John", "Smith", "john", "smith" } },
        { "quoted display name", "\"Smith, John\" <jsmith@example.com>", { "Smith, John", "Smith", "John", "jsmith" } },
        { "bare address", "mary-ann_lee@example.com", { "mary", "ann", "lee" } },
        { "display name only", "Team Alpha", { "Team Alpha", "Team", "Alpha" } },
        { "empty display part", "  <ops.desk@example.com>", { "ops", "desk" } },
        { "empty header", "", {} },
        { "white space only", " \u00A0\t", {} },
        { "single word twice", "Zoë <z@example.com>", { "Zoë", "Zoë", "z" } },
        { "words trimmed of punctuation", "(Dr.) José-Luis! <x@y.z>", { "(Dr.) José-Luis!", "Dr", "José-Luis", "x" } },
        { "angle bracket without @", "Ann <nowhere>", { "Ann", "Ann" } },
        { "local part ends at the first @ after <", "A <b.c@d@e>", { "A", "A", "b", "c" } },
        { "no-break space between words", "Åsa\u00A0Öberg", { "Åsa\u00A0Öberg", "Åsa", "Öberg" } },
        { "white space of every kind trimmed", "\u2003 Ann Lee\t\u00A0", { "Ann Lee", "Ann", "Lee" } },
        { "white space inside the quotes trimmed", "\" Ann\u00A0\" <a@b.c>", { "Ann", "Ann", "a" } },
        { "words split at every white space", "Ann\tLee\r\nBo\u2003Ray\x0BKim\x0C",
            { "Ann\tLee\r\nBo\u2003Ray\x0BKim", "Ann", "Lee", "Bo", "Ray", "Kim" } },
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.name);
        Names names;
        extract_names_from_field(c.header, names);
        EXPECT_EQ(names, c.names);
    }
}

TEST(NameHarvest, FromTexts)
{
    struct Case {
        char const* name;
        PatternId pattern;
        char const* text;
        Names names;
    };
    // Each row runs one catalogue pattern; ContactName has no group for the name, so the whole
    // match, "Contact:" included, is harvested and then split into words, the label among them.
    Case const kCases[] = {
        { "labelled name", PatternId::LabelledName, "Client name: John Smith", { "John Smith", "John", "Smith" } },
        { "contact has no group", PatternId::ContactName, "Contact: John Smith", { "Contact: John Smith", "Contact:", "John", "Smith" } },
        { "agenda name ends before a small word", PatternId::AgendaName, "meeting with John Smith tomorrow",
            { "John Smith", "John", "Smith" } },
        { "agenda name", PatternId::AgendaName, "Agenda for Mary Jones", { "Mary Jones", "Mary", "Jones" } },
        { "greeting without capital", PatternId::GreetingName, "Hi john", {} },
        { "greeting with title", PatternId::GreetingName, "Dear Mr Smith", { "Mr Smith", "Mr", "Smith" } },
        { "greeting with one name", PatternId::GreetingName, "Hello Ann,\nthanks", { "Ann" } },
        { "a small word is no name", PatternId::LabelledName, "Attendee: bob Lee Ray", {} },
        { "accented capitals", PatternId::GreetingName, "Dear Émile Zoë", { "Émile Zoë", "Émile", "Zoë" } },
        { "accented small letters", PatternId::LabelledName, "Manager: Zoe Müller", { "Zoe Müller", "Zoe", "Müller" } },
        { "accented capital starts a word", PatternId::AgendaName, "call with Ann Lee Ölund", { "Ann Lee Ölund", "Ann", "Lee", "Ölund" } },
        { "two matches", PatternId::GreetingName, "Hi Ann\nDear Bob", { "Ann", "Bob" } },
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.name);
        Names names;
        // Harvesting can fail with an error, so the row stops there rather than comparing a
        // partial list.
        auto done = extract_names_from_body(c.text, catalogue()[c.pattern], Catalogue::name(c.pattern), names);
        ASSERT_TRUE(done) << done.error().display();
        EXPECT_EQ(names, c.names);
    }
}

TEST(NameHarvest, NamesAreCapitalisedWordsOnOneLine)
{
    struct Case {
        char const* name;
        PatternId pattern;
        char const* text;
        Names names;
    };
    // Names are runs of capitalised words on one line: a lower-case word ends the run, a name in
    // capitals is not matched, and a line break stops the match. Tabs and no-break spaces still
    // join words, combining marks stay inside a word, and a one-word contact does not match.
    Case const kCases[] = {
        { "agenda name stops at the sentence", PatternId::AgendaName, "the meeting with Tom Reed about the budget",
            { "Tom Reed", "Tom", "Reed" } },
        { "keyword in any case", PatternId::AgendaName, "MEETING WITH Tom Reed", { "Tom Reed", "Tom", "Reed" } },
        { "name in capitals is no name", PatternId::AgendaName, "meeting with TOM REED", {} },
        { "greeting keeps to its line", PatternId::GreetingName, "Hi Sam,\nHope you are well", { "Sam" } },
        { "greeting name does not take the next line", PatternId::GreetingName, "Hi Sam\nHope you are well", { "Sam" } },
        { "greeting alone on its line", PatternId::GreetingName, "Hi\nSam here", {} },
        { "greeting to a small word", PatternId::GreetingName, "Hi team,\nthe plan", {} },
        { "label and name split by a line break", PatternId::LabelledName, "Client name:\nJohn Smith", {} },
        { "name words split by a line break", PatternId::LabelledName, "Candidate: John\nSmith", {} },
        { "tab and no-break space between words", PatternId::LabelledName, "Employee:\tAnn\u00A0Lee", { "Ann Lee", "Ann", "Lee" } },
        { "Unicode capitals and small letters", PatternId::AgendaName, "sync with Łukasz Ségolène Müller.",
            { "Łukasz Ségolène Müller", "Łukasz", "Ségolène", "Müller" } },
        { "combining marks inside a name", PatternId::GreetingName, "Dear Zoe\u0308 Mu\u0308ller", { "Zoe\u0308 Mu\u0308ller", "Zoe\u0308", "Mu\u0308ller" } },
        { "contact name ends before the sentence", PatternId::ContactName, "Contact: Anna Berg for the room",
            { "Contact: Anna Berg", "Contact:", "Anna", "Berg" } },
        { "one-word contact is no match", PatternId::ContactName, "Contact: Anna about it", {} },
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.name);
        Names names;
        auto done = extract_names_from_body(c.text, catalogue()[c.pattern], Catalogue::name(c.pattern), names);
        ASSERT_TRUE(done) << done.error().display();
        EXPECT_EQ(names, c.names);
    }
}

TEST(NamePreparation, SortsFiltersAndOrdersByLength)
{
    struct Case {
        char const* name;
        Names in;
        Names out;
    };
    // Two-byte names and stop words in any case are dropped, then exact duplicates. The rest is
    // ordered by byte length, longest first, then by byte order, so "Zoë" (four bytes) precedes
    // "Ann", "Smith" precedes "smith" ('S' 0x53 < 's' 0x73), and bytes from 0x80 up sort after
    // ASCII.
    Case const kCases[] = {
        { "short and stop words dropped", { "Al", "Hello", "HELP", "Anna" }, { "Anna" } },
        { "case variants kept", { "ann", "Ann" }, { "Ann", "ann" } },
        { "duplicates removed", { "Zoë", "Zoë", "Bob" }, { "Zoë", "Bob" } },
        { "longest first, byte order within a length",
            { "John Smith", "John", "Smith", "john", "smith" }, { "John Smith", "Smith", "smith", "John", "john" } },
        { "byte length, not characters", { "Zoë", "Ann" }, { "Zoë", "Ann" } },
        { "names alike in their first eight bytes", { "Alexandra Smyth", "Alexandra Smith" }, { "Alexandra Smith", "Alexandra Smyth" } },
        { "long duplicates removed", { "Alexandra Smith", "Alexandra Smith", "Alexandra Smith" }, { "Alexandra Smith" } },
        { "bytes from 0x80 up after ASCII", { "Ann \u00C9va", "Ann Zeta" }, { "Ann Zeta", "Ann \u00C9va" } },
        { "stop word in capitals with accents is not a stop word", { "MÄRK", "MARK" }, { "MÄRK" } },
        { "KELVIN SIGN lowers to an ASCII k", { "MAR\u212A", "Ma\u212Ae" }, { "Ma\u212Ae" } },
        { "stop words of every length in any case", { "Mailer", "NoReply", "NEWSLETTER", "Notifications", "notificationsx", "Billings" },
            { "notificationsx", "Billings" } },
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(prepare_names(c.in), c.out);
    }
    // The stop-word list's first and last entries are held fixed here.
    EXPECT_EQ(kNameStopWords.front(), "info");
    EXPECT_EQ(kNameStopWords.back(), "office");
}

TEST(NameReplacement, WholeWordsAnyCase)
{
    struct Case {
        char const* name;
        char const* text;
        char const* needle;
        char const* out;
    };
    // Matches are whole words in any case. A combining mark, a non-ASCII digit or a precomposed
    // letter next to the name continues the word and blocks the match. A name ending in ":" finds
    // no boundary before the following space. A "." in a name matches only a dot.
    Case const kCases[] = {
        { "whole words only", "Ann, Annabel, Joanne, ANN and ann", "Ann", "[P], Annabel, Joanne, [P] and [P]" },
        { "name ending in a non-word character", "Contact: Ann", "Contact:", "Contact: Ann" },
        { "meta characters are literal", "OxBrien O.Brien", "O.Brien", "OxBrien [P]" },
        { "empty name", "text", "", "text" },
        { "local part of an address", "john.smith@example.com", "john", "[P].smith@example.com" },
        { "accents in mixed case", "ZOË, zoë and Zoëy", "Zoë", "[P], [P] and Zoëy" },
        { "combining mark continues the word", "Rene\u0301 and Rene", "Rene", "Rene\u0301 and [P]" },
        { "precomposed letter is a word character", "Renée", "René", "Renée" },
        { "non-ASCII digit continues the word", "Ann٣ Ann", "Ann", "Ann٣ [P]" },
        { "no-break space in the name", "Ann\u00A0Lee and Ann Lee", "Ann\u00A0Lee", "[P] and Ann Lee" },
        { "replacement inserted literally", "Ann", "Ann", "[P]" },
        { "Kelvin sign folds to k", "\u212Aim", "kim", "[P]" },
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.name);
        auto out = replace_case_insensitive(c.text, c.needle, "[P]");
        ASSERT_TRUE(out) << out.error().display();
        EXPECT_EQ(*out, c.out);
    }
    // The replacement goes in as plain text: "$0" and "\1" are not read as references to the match
    // or its groups.
    auto literal = replace_case_insensitive("Ann", "Ann", "$0\\1");
    ASSERT_TRUE(literal);
    EXPECT_EQ(*literal, "$0\\1");
}

namespace {

// The text after one name, as the one-pass replacer finds it.
std::string replaced_alone(std::string_view text, char const* name, std::string_view placeholder)
{
    // Builds the single search the one-pass replacer would get: the ASCII fold always, plus a
    // FoldedName only when the name holds non-ASCII bytes.
    std::string const fold = ascii_fold(name);
    std::optional<FoldedName> unicode;
    if (!is_ascii(name))
        unicode = FoldedName::of(name);
    // The search holds the FoldedName by pointer, so unicode must live as long as the search and
    // replacer are used.
    NameSearch const search { fold, unicode ? &*unicode : nullptr, placeholder };
    NameReplacer replacer;
    replacer.use(std::span(&search, 1));
    std::string out(text);
    std::vector<char> changed;
    // The per-name flags written to changed are not looked at here; only the rewritten text is
    // compared.
    replacer.replace(out, changed);
    return out;
}

}

TEST(NameReplacement, PlainSearchMatchesThePattern)
{
    // The shortcut for ASCII names must give exactly what the name's pattern gives.
    char const* const kNames[] = { "Ann", "ann", "O.Brien", "Contact:", "(Ann", "Ann Lee", "x_y", "12a", "kim", "Sam" };
    // Texts test the edges of a match: dots and brackets around the name, doubled spaces,
    // underscores, digits, a combining mark, a zero-width joiner, a non-ASCII digit, an accented
    // letter before, and KELVIN SIGN and LONG S, which the patterns fold to k and s.
    char const* const kTexts[] = {
        "Ann, Annabel, Joanne, ANN and ann.", "OxBrien O.Brien O.BRIEN.", "Contact: Ann Contact:x contact:",
        "(Ann (ann) x(Ann", "Ann Lee ann lee AnnLee Ann  Lee", "x_y _x_y x_yz", "12a 112a 12A", "Ann\u0301 Ann\u200D Ann٣ éAnn Ann",
        "Kim Sam kims", "", "annann ann", "\u212Aim \u017Fam \u212A\u212Aim",
    };
    for (auto const* name : kNames) {
        for (auto const* text : kTexts) {
            SCOPED_TRACE(std::string(name) + " in " + text);
            auto expected = replace_case_insensitive(text, name, "[P]");
            ASSERT_TRUE(expected);
            EXPECT_EQ(replaced_alone(text, name, "[P]"), *expected);
        }
    }
}

TEST(NameReplacement, UnicodeSearchMatchesThePattern)
{
    // The plain search for names with non-ASCII letters must give exactly what the pattern gives.
    char const* const kNames[] = { "Zoë", "Müller", "José-Luis", "Ségolène", "Łukasz", "Åsa", "Σοφία", "Straße", "İlker",
        "Ölund", "Björn", "Renée", "ﬁona", "anaña" };
    // Each name meets its capitals, small letters, a decomposed e with combining diaeresis, longer
    // words containing it, and letters whose case mapping changes length or maps to ASCII, such as
    // ß, İ and ı, the Ångström sign and the fi ligature.
    char const* const kTexts[] = {
        "Zoë, ZOË, zoë and Zoëy; Zoe\u0308 MÜLLER müller Müllers", "josé-luis JOSÉ-LUIS José-Luisa", "SÉGOLÈNE ségolène.",
        "ŁUKASZ łukasz Łukasz_", "\u212Bsa åsa ÅSA", "ΣΟΦΊΑ σοφία σοφίας", "STRASSE straße STRAẞE", "ilker İLKER İlker ılker",
        "ölund Ölund\u0301", "björn BJÖRN xbjörn", "renée RENÉE", "fiona ﬁona FIONA", "anañanaña anaña", "",
    };
    for (auto const* name : kNames) {
        for (auto const* text : kTexts) {
            SCOPED_TRACE(std::string(name) + " in " + text);
            auto expected = replace_case_insensitive(text, name, "[P]");
            ASSERT_TRUE(expected);
            if (FoldedName::of(name).run.empty())
                continue; // no ASCII to search for: the scrub takes its pattern
            EXPECT_EQ(replaced_alone(text, name, "[P]"), *expected);
        }
    }
}

TEST(NameReplacement, SubstringSearch)
{
    struct Case {
        std::string_view haystack, needle;
        std::size_t from, found;
    };
    constexpr auto npos = std::string_view::npos;
    // An empty needle is found at from while from is at most the size, and npos past it. In "kim ſ
    // kims" the match is at 7, after four bytes, two for LONG S and a space, so the search is
    // byte-exact. The 33-byte row puts "pq" at 31, and "opab" at 14 straddles the first sixteen
    // starts, so it is not found from 15.
    constexpr Case kCases[] = {
        { "", "", 0, 0 }, { "abc", "", 3, 3 }, { "abc", "", 4, npos }, { "", "a", 0, npos },
        { "hello world", "world", 0, 6 }, { "hello world", "wor", 7, npos }, { "aaaz", "az", 0, 2 },
        { "zebra zebra", "zebra", 1, 6 }, { "ann ann", "ann", 4, 4 }, { "xy", "xyz", 0, npos }, { "q", "q", 0, 0 },
        { "kim \xC5\xBF kims", "kims", 0, 7 },
        // Long enough to be searched sixteen starts at a time: near misses, block edges, the end.
        { "annxann annx aann anna xxxxxxxxxxxxxx ann", "ann ", 0, 4 }, { "abcdefghijklmnopabcdefghijklmnopq", "pq", 0, 31 },
        { "abcdefghijklmnopabcdefghijklmnop", "opab", 0, 14 }, { "abcdefghijklmnopabcdefghijklmnop", "opab", 15, npos },
        { "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxy", "xy", 3, 48 },
        { "the budget for the quarter stays", "quarter stays", 0, 19 }, { "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "ab", 0, npos },
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(std::string(c.haystack) + " / " + std::string(c.needle));
        EXPECT_EQ(find_substring(c.haystack, c.needle, c.from), c.found);
    }
}

TEST(NameReplacement, AllNamesAtOnceMatchNameByName)
{
    // One pass over the text must give what each name's pattern gives in turn, longest first: a
    // later name loses what an earlier one took, and sees the placeholder's brackets as its
    // neighbours ("(Acme)" no longer follows a letter once "Annabel" before it is replaced).
    struct Case {
        std::vector<char const*> names;
        char const* text;
    };
    Case const kCases[] = {
        { { "Lukas Schäfer", "Schäfer", "Lukas", "Zoë", "Ann" },
            "Lukas Schäfer wrote to ann, ANN and Zoë; Schäfer, LUKAS and zoë Schäferin read it, and so did Lukas." },
        { { "John Smith", "Smith Jones", "Smith", "John" }, "John Smith Jones, Smith Jones and john smith." },
        { { "Ann(Acme)", "(Acme)", "Ann" }, "Ann(Acme) Ann (Acme) x(Acme) Ann(acme)" },
        { { "Lee)", "Ann" }, "Ann Lee) AnnLee) Ann-Lee) ann" },
        { { "Annabel", "(Acme)" }, "Annabel(Acme) x(Acme)" },
        { { "Annabel", "Lee)" }, "Lee)Annabel Lee)x" },
        { { "Zoë Müller", "Müller", "Zoë", "zoe" }, "Zoë Müller, ZOË MÜLLER, Zoe Mueller, zoë, Müllers" },
        { { "Zoey", "Björn", "Zoë", "Lee)" }, "Zoey Zoë Lee)Zoë Lee)zoë ZOË, zoëy xZoë BJÖRN Bj Zoë" },
        { { "\u212Ai", "Al", "Zoë" }, "Al and Zoë met Ki" },
        { { "Al", "\u212Ai" }, "Ki met Al" },
        { { "Ségolène", "Björn", "Anna", "Ann" }, "Ségolène and Björn met Anna, Ann, ANNA and Annabel; annann ann" },
        { { "O.Brien", "Brien", "Tom" }, "O.Brien o.brien Tom.Brien Tom O Brien TOM" },
        { { "12a", "Sam" }, "12a 112a Sam_ Sam٣ Sam\u0301 Sam" },
        { { "Bob", "Bozena", "Boë" }, "Bob, BOZENA and boë; Boz Bobby bozena Boë" },
        { { "Mary", "Kim" }, "" },
    };
    // One replacer for every case, as the scrub keeps it from text to text: what it keeps from
    // a longer text or other names must not show in the next result.
    NameReplacer replacer;
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.text);
        std::string expected = c.text;
        std::vector<char> expected_changed;
        std::vector<std::string> folds, placeholders;
        std::vector<FoldedName> unicode(c.names.size());
        // The reference applies each name in list order to the previous result, recording whether
        // that name changed anything: these are the per-name flags replace must give.
        for (std::size_t i = 0; i < c.names.size(); ++i) {
            placeholders.push_back("[PERSON_" + std::to_string(i) + "]");
            auto replaced = replace_case_insensitive(expected, c.names[i], placeholders.back());
            ASSERT_TRUE(replaced);
            expected_changed.push_back(*replaced != expected);
            expected = *replaced;
            folds.push_back(ascii_fold(c.names[i]));
            if (!is_ascii(c.names[i]))
                unicode[i] = FoldedName::of(c.names[i]);
        }
        std::vector<NameSearch> searches;
        for (std::size_t i = 0; i < c.names.size(); ++i)
            searches.push_back(NameSearch { folds[i], is_ascii(c.names[i]) ? nullptr : &unicode[i], placeholders[i] });
        replacer.use(searches);
        std::string in_place = c.text;
        std::vector<char> changed_in_place;
        // replace returns whether the text changed at all, so it must match the reference
        // differing from the input.
        EXPECT_EQ(replacer.replace(in_place, changed_in_place), expected != c.text);
        EXPECT_EQ(in_place, expected);
        // The per-name flags are compared only for texts that changed.
        if (expected != c.text) {
            EXPECT_EQ(changed_in_place, expected_changed);
        }
    }
}

TEST(NameReplacement, WordScansAgreeAtEveryBlockOffset)
{
    // The fold is made and its word starts scanned 16 bytes at a time, or 32 where the CPU has
    // AVX2 (on a CPU without it both replacers below take 16). Whatever the width, a name must
    // be found with its head at any offset in a block, across two blocks, at the text's end and
    // after non-ASCII, and not where a word runs on from the block before or from a non-ASCII
    // letter (whose bytes may straddle two blocks).
    struct Case {
        char const* name;
        char const* lead;   // repeated up to the offset
        char const* first;  // then put before it
        char const* tail;   // after the names
    };
    Case const kCases[] = {
        { "after punctuation", ".", "", "" },
        { "after short words", "ab ", "", "." },
        { "after a word that runs on", "x", "", " x" },
        { "after a non-ASCII block", " ", "é", "" },
        { "after a non-ASCII letter", "é", "", " " },
        { "after a non-ASCII letter, shifted", "é", ".", "" },
        { "after non-ASCII punctuation", "\u2014", "", "" },
        { "before a non-ASCII block", ";", "", " Zoë ÿ" },
    };
    // The names mix ASCII and non-ASCII, so both search kinds run through the same block scans.
    std::vector<char const*> const kNames = { "Annabel Lee", "Annabel", "Lee", "Zoë" };
    std::vector<std::string> folds, placeholders;
    std::vector<FoldedName> unicode(kNames.size());
    std::vector<NameSearch> searches;
    for (std::size_t i = 0; i < kNames.size(); ++i) {
        folds.push_back(ascii_fold(kNames[i]));
        placeholders.push_back("[PERSON_" + std::to_string(i) + "]");
        if (!is_ascii(kNames[i]))
            unicode[i] = FoldedName::of(kNames[i]);
    }
    for (std::size_t i = 0; i < kNames.size(); ++i)
        searches.push_back(NameSearch { folds[i], is_ascii(kNames[i]) ? nullptr : &unicode[i], placeholders[i] });
    // widest takes the best width this CPU has and sse2 is held to 16 bytes, so on an AVX2 machine
    // every text is checked at both widths.
    NameReplacer widest(platform::simd::best()), sse2(platform::simd::Width::Sse2);
    widest.use(searches);
    sse2.use(searches);
    for (auto const& c : kCases) {
        // The lead is repeated until the text holds at least offset bytes, so with a two- or
        // three-byte lead the names move in steps of that size; first then shifts everything by
        // its own length.
        for (std::size_t offset = 0; offset < 70; ++offset) {
            std::string text;
            while (text.size() < offset)
                text += c.lead;
            text = c.first + text + "Annabel Lee, annabel and LEE" + c.tail;
            SCOPED_TRACE(std::string(c.name) + ": " + text);
            std::string expected = text;
            for (std::size_t i = 0; i < kNames.size(); ++i) {
                auto replaced = replace_case_insensitive(expected, kNames[i], placeholders[i]);
                ASSERT_TRUE(replaced);
                expected = *replaced;
            }
            // Both replacers must give the reference text, whichever width they scan at.
            for (auto* replacer : { &widest, &sse2 }) {
                std::string in_place = text;
                std::vector<char> changed;
                EXPECT_EQ(replacer->replace(in_place, changed), expected != text);
                EXPECT_EQ(in_place, expected);
            }
        }
    }
}

TEST(NameReplacement, TextsWithFoldingLettersMatchNameByName)
{
    // KELVIN SIGN and LONG S match "k" and "s" under the names' patterns; a text holding them
    // gets what each name's pattern gives in turn, with the letters kept where nothing matched.
    struct Case {
        char const* text;
        char const* out;
    };
    Case const kCases[] = {
        { "Kim and Sam", "[PERSON_0] and [PERSON_1]" },
        { "Tom and Ann", "Tom and Ann" },
        { "\u212Aim and Sam", "[PERSON_0] and [PERSON_1]" },
        { "Kim and \u017Fam", "[PERSON_0] and [PERSON_1]" },
        { "Kim, Zoë and Ŝam", "[PERSON_0], [PERSON_2] and Ŝam" },
        { "K\u0130m and \u212A", "K\u0130m and \u212A" },
        { "\u212A\u212Aim \u017Fam\u017F \u212Aim\u017F Sa\u212A x\u212Aim \u212Aim", "\u212A\u212Aim \u017Fam\u017F \u212Aim\u017F Sa\u212A x\u212Aim [PERSON_0]" },
        { "Zoë \u212Aim Zoë \u017Fam Zo", "[PERSON_2] [PERSON_0] [PERSON_2] [PERSON_1] Zo" },
        { "\u212Aim Sam \u212A Kim", "[PERSON_0] [PERSON_1] \u212A [PERSON_0]" },
    };
    // The names are lower case, so every match depends on case folding, and PERSON_ numbers follow
    // their places in this list.
    char const* const kNames[] = { "kim", "sam", "Zoë" };
    std::vector<std::string> folds, placeholders;
    std::vector<FoldedName> unicode(std::size(kNames));
    std::vector<NameSearch> searches;
    for (std::size_t i = 0; i < std::size(kNames); ++i) {
        folds.push_back(ascii_fold(kNames[i]));
        placeholders.push_back("[PERSON_" + std::to_string(i) + "]");
        if (!is_ascii(kNames[i]))
            unicode[i] = FoldedName::of(kNames[i]);
    }
    for (std::size_t i = 0; i < std::size(kNames); ++i)
        searches.push_back(NameSearch { folds[i], is_ascii(kNames[i]) ? nullptr : &unicode[i], placeholders[i] });
    NameReplacer replacer;
    replacer.use(searches);
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.text);
        std::string expected = c.text;
        std::vector<char> expected_changed;
        for (std::size_t i = 0; i < std::size(kNames); ++i) {
            auto replaced = replace_case_insensitive(expected, kNames[i], placeholders[i]);
            ASSERT_TRUE(replaced);
            expected_changed.push_back(*replaced != expected);
            expected = *replaced;
        }
        // The reference result is also held to the row's out, so the table shows what the patterns
        // give, not only that both sides agree.
        EXPECT_EQ(expected, c.out);
        std::string text = c.text;
        std::vector<char> changed;
        EXPECT_EQ(replacer.replace(text, changed), expected != c.text);
        EXPECT_EQ(text, expected);
        if (expected != c.text) {
            // When something changed, the flags must match per name, in list order, as the
            // reference recorded them.
            EXPECT_EQ(changed, expected_changed);
        }
    }
}

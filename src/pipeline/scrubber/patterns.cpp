/*
 * Holds the scrubber's rule table and derives from it, at compile time, the lookup tables the rest
 * of the scrubber reads: each pattern number's row, how many leading rows have a pass, the digit
 * rules packed in row order with each pattern's place among them, and the words the word census
 * counts. Every lookup by PatternId goes through kRowOf to a row. match_regions picks a row's
 * regions from its digit rule, else its region rule, else the whole text. Catalogue::compile
 * compiles the rows in PatternId order, so a pattern's number indexes the compiled vector even
 * though the table itself is in pass order.
 */
#include "pipeline/scrubber/patterns.hpp"

#include <algorithm>
#include <array>

#include "pipeline/scrubber/shortcuts/word_finder.hpp"

namespace pipeline::scrubber {

using namespace shortcuts;

using platform::regex::SpaceRuns;

namespace {

// The VAT pattern's only literal start is "GB", so the census can skip any text that lacks it.
constexpr std::string_view kVatWords[] = { "GB" };
constexpr std::string_view kPoRefWords[] = { "PO-" };
// The two leading alternatives of the international phone pattern; every match begins with one of
// them.
constexpr std::string_view kInternationalPhoneWords[] = { "+", "00" };
// The labelled and agenda patterns' words are many and common in mail: looking for each costs
// more than the search it would save.

}

// The translator gives the patterns their Unicode meaning. The bank-account pattern's adjacent
// optional space runs go possessive. In the name patterns with a keyword only the keyword ignores case: a
// name is one to a few words of an upper-case letter and lower-case letters ("Zoë", "Łukasz"),
// spaced by blanks or tabs on one line, so it neither runs on into the sentence nor takes the
// next line. The labelled and agenda patterns serve the name harvest alone: they have no pass.
constexpr PatternSpec kPatternRows[] = {
    PatternSpec { .id = PatternId::Title, .name = "title regex",
        .text = R"re(\b(?:Dr|Mr|Mrs|Ms|Prof|Miss)\.?\s+[A-Z][a-zA-Z]+)re",
        .runs = SpaceRuns::Greedy, .pass = { "[PERSON]", "TITLE_NAME", RuleTexts::SubjectAndBody },
        .words = { kTitleWords }, .regions = &title_regions },
    PatternSpec { .id = PatternId::ContactName, .name = "contact name regex",
        .text = R"re((?i:Contact|POC)[\t\p{Zs}]*:[\t\p{Zs}]*\p{Lu}\p{M}*(?:\p{Ll}\p{M}*)+(?:[\t\p{Zs}]+\p{Lu}\p{M}*(?:\p{Ll}\p{M}*)+)+)re",
        .runs = SpaceRuns::Greedy, .pass = { "[PERSON]", "CONTACT_NAME", RuleTexts::SubjectAndBody },
        .harvest = RuleTexts::SubjectAndBody, .words = { kContactWords, true }, .regions = &contact_regions },
    PatternSpec { .id = PatternId::CompanyName, .name = "company name regex",
        .text = R"re(\b[A-Z][a-zA-Z]+(?:\s+[a-zA-Z&]+){0,4}\s+(?:Ltd|Limited|PLC|LLP|plc)\b)re",
        .runs = SpaceRuns::Greedy, .pass = { "[ORG]", "ORG_COMPANY", RuleTexts::SubjectAndBody },
        .words = { kCompanyWords }, .regions = &company_regions },
    PatternSpec { .id = PatternId::Email, .name = "email regex",
        .text = R"re([a-zA-Z0-9._%+\-]+@[a-zA-Z0-9.\-]+\.[a-zA-Z]{2,})re",
        .runs = SpaceRuns::Greedy, .pass = { kEmailPlaceholder, kEmailCategory, RuleTexts::SubjectAndBody, true },
        .regions = &email_regions },
    PatternSpec { .id = PatternId::UkNino, .name = "UK NINO regex",
        .text = R"re((?i)\b[A-Z]{2}\s*\d{2}\s*\d{2}\s*\d{2}\s*[A-D]\b)re",
        .runs = SpaceRuns::Greedy, .pass = { "[NINO]", "NINO", RuleTexts::SubjectAndBody },
        .digits = { DigitRegion::Widened, &digit_or_space, { .text_digits = 6, .run_digits = 6 } } },
    PatternSpec { .id = PatternId::Ssn, .name = "SSN regex",
        .text = R"re(\b[0-9]{3}-[0-9]{2}-[0-9]{4}\b)re",
        .runs = SpaceRuns::Greedy, .pass = { "[SSN]", "SSN", RuleTexts::SubjectAndBody },
        .digits = { DigitRegion::Run, &sort_code_character, // its wider class: ASCII digits and hyphens
            { .text_ascii_digits = 9, .text_digits = 9, .ascii_digits = 9, .mark = Mark::Hyphen, .marks = 2 } } },
    PatternSpec { .id = PatternId::UkVat, .name = "UK VAT regex",
        .text = R"re(\bGB\s*\d{3}\s*\d{4}\s*\d{2}\b)re",
        .runs = SpaceRuns::Greedy, .pass = { "[VAT]", "VAT", RuleTexts::SubjectAndBody },
        .words = { kVatWords }, .census = true },
    PatternSpec { .id = PatternId::CreditCard, .name = "credit card regex",
        .text = R"re(\b(?:4[0-9]{3}|5[1-5][0-9]{2}|2[2-7][0-9]{2}|3[47][0-9]{2}|6(?:011|5[0-9]{2}))[- ]?(?:[0-9]{4}[- ]?){2,3}[0-9]{1,4}\b)re",
        .runs = SpaceRuns::Greedy, .pass = { "[CREDIT_CARD]", "CREDIT_CARD", RuleTexts::SubjectAndBody },
        .digits = { DigitRegion::Run, &card_character, { .text_ascii_digits = 13, .text_digits = 13, .ascii_digits = 13 } } },
    PatternSpec { .id = PatternId::PoRef, .name = "PO ref regex",
        .text = R"re(\bPO-[A-Z0-9]{6,12}\b)re",
        .runs = SpaceRuns::Greedy, .pass = { "[PO_REF]", "PO_REF", RuleTexts::SubjectAndBody },
        .words = { kPoRefWords }, .census = true },
    PatternSpec { .id = PatternId::InternationalPhone, .name = "international phone regex",
        .text = R"re((?:\+|00)[0-9]{1,3}[-.\s]?(?:\(?[0-9]{1,5}\)?[-.\s]?)?(?:[0-9][-.\s]?){4,13}[0-9])re",
        .runs = SpaceRuns::Greedy, .pass = { "[PHONE]", "PHONE_INTL", RuleTexts::SubjectAndBody },
        .words = { kInternationalPhoneWords }, .census = true },
    PatternSpec { .id = PatternId::Phone, .name = "phone regex",
        .text = R"re((?:\+?1[-.\s]?)?\(?[0-9]{3}\)?[-.\s]?[0-9]{3}[-.\s]?[0-9]{4})re",
        .runs = SpaceRuns::Greedy, .pass = { "[PHONE]", "PHONE", RuleTexts::SubjectAndBody },
        .digits = { DigitRegion::Run, &phone_character, { .text_ascii_digits = 10, .text_digits = 10, .ascii_digits = 10 } } },
    PatternSpec { .id = PatternId::IpAddress, .name = "IP regex",
        .text = R"re(\b(?:(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.){3}(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\b)re",
        .runs = SpaceRuns::Greedy, .pass = { "[IP_ADDRESS]", "IP_ADDRESS", RuleTexts::SubjectAndBody },
        .digits = { DigitRegion::Run, &ip_character, { .text_ascii_digits = 4, .text_digits = 4, .ascii_digits = 4, .mark = Mark::Dot, .marks = 3 } } },
    PatternSpec { .id = PatternId::UkPostcode, .name = "UK postcode regex",
        .text = R"re(\b[A-Z]{1,2}[0-9][0-9A-Z]?\s*[0-9][A-Z]{2}\b)re",
        .runs = SpaceRuns::Greedy, .pass = { "[POSTCODE]", "POSTCODE", RuleTexts::SubjectAndBody },
        .digits = { DigitRegion::Run, &postcode_character, // "SW1A 1AA": a letter before its digits and two after
            { .text_ascii_digits = 2, .text_digits = 2, .ascii_digits = 2, .mark = Mark::Capital, .marks = 3 } } },
    PatternSpec { .id = PatternId::Address, .name = "address regex",
        .text = R"re(\b[0-9]{1,5}\s+[A-Z][a-zA-Z]*(?:\s+[A-Z][a-zA-Z]*)*\s+(?:St\.?|Street|Ave\.?|Avenue|Blvd\.?|Boulevard|Dr\.?|Drive|Rd\.?|Road|Ln\.?|Lane|Ct\.?|Court|Way|Pl\.?|Place|Cir\.?|Circle|Close|Terrace|Crescent|Grove|Mews|Square|Gardens|Park|Mount|Hill|Row|Parade|Rise|Walk|Wharf|Yard)\b)re",
        .runs = SpaceRuns::Greedy, .pass = { "[ADDRESS]", "ADDRESS", RuleTexts::SubjectAndBody },
        .regions = &address_regions, .needs_digits = true },
    PatternSpec { .id = PatternId::GreetingName, .name = "greeting name regex",
        .text = R"re((?m)^(?i:Dear|Hi|Hello|Hey)[\t\p{Zs}]+(\p{Lu}\p{M}*(?:\p{Ll}\p{M}*)+(?:[\t\p{Zs}]+\p{Lu}\p{M}*(?:\p{Ll}\p{M}*)+)*))re",
        .runs = SpaceRuns::Greedy, .pass = { "[PERSON]", "GREETING_NAME", RuleTexts::BodyOnly },
        .harvest = RuleTexts::BodyOnly, .regions = &greeting_regions },
    PatternSpec { .id = PatternId::SignoffName, .name = "signoff name regex",
        .text = R"re((?m)^([A-Z][a-z]+(?:\s+[A-Z][a-z]+)+)\s*$)re",
        .runs = SpaceRuns::Greedy, .pass = { "[PERSON]", "SIGNOFF_NAME", RuleTexts::BodyOnly },
        .finder = &find_signoff_name },
    PatternSpec { .id = PatternId::UkSortCode, .name = "UK sort code regex",
        .text = R"re(\b\d{2}-\d{2}-\d{2}\b)re",
        .runs = SpaceRuns::Greedy, .pass = { "[SORT_CODE]", "SORT_CODE", RuleTexts::BodyOnly },
        .digits = { DigitRegion::Run, &sort_code_character, { .text_digits = 6, .mark = Mark::Hyphen, .marks = 2 } } },
    PatternSpec { .id = PatternId::UkBankAccount, .name = "UK bank account regex",
        .text = R"re((?i)(?:account|acc|a/c)\s*(?:no\.?|number|num|#)?\s*:?\s*(\d[\d-]{6,12}\d)\b)re",
        .runs = SpaceRuns::Possessive, .pass = { "[BANK_ACCOUNT]", "BANK_ACCOUNT", RuleTexts::BodyOnly } },
    PatternSpec { .id = PatternId::LabelledName, .name = "labelled name regex",
        .text = R"re((?i:Client(?:[\t\p{Zs}]+name)?|Candidate|Employee|Manager|Supervisor|Attendee|Participant|Applicant|Recipient|Addressee|Beneficiary|Insured|Policyholder|Account[\t\p{Zs}]*holder|Cardholder)[\t\p{Zs}]*:[\t\p{Zs}]*(\p{Lu}\p{M}*(?:\p{Ll}\p{M}*)+(?:[\t\p{Zs}]+\p{Lu}\p{M}*(?:\p{Ll}\p{M}*)+)+))re",
        .runs = SpaceRuns::Greedy,
        .harvest = RuleTexts::SubjectAndBody, .regions = &labelled_regions },
    PatternSpec { .id = PatternId::AgendaName, .name = "agenda name regex",
        .text = R"re((?i:agenda[\t\p{Zs}]+for|meeting[\t\p{Zs}]+with|call[\t\p{Zs}]+with|interview[\t\p{Zs}]+with|catch-?up[\t\p{Zs}]+with|sync[\t\p{Zs}]+with|check-?in[\t\p{Zs}]+with)[\t\p{Zs}]+(\p{Lu}\p{M}*(?:\p{Ll}\p{M}*)+(?:[\t\p{Zs}]+\p{Lu}\p{M}*(?:\p{Ll}\p{M}*)+)+))re",
        .runs = SpaceRuns::Greedy,
        .harvest = RuleTexts::SubjectAndBody, .regions = &agenda_regions },
};

// All rows, including the harvest-only ones at the end, in table (pass) order.
std::span<PatternSpec const> const kPatterns = kPatternRows;

namespace {

constexpr std::size_t kRows = std::size(kPatternRows);

constexpr std::size_t number(PatternId id)
{
    return static_cast<std::size_t>(id);
}

constexpr bool has_pass(PatternSpec const& row)
{
    // A row has a pass when its pass names the texts it runs on; the labelled and agenda rows
    // leave it at None.
    return row.pass.texts != RuleTexts::None;
}

constexpr bool is_digit_rule(PatternSpec const& row)
{
    return row.digits.region != DigitRegion::None;
}

// The rows with a pass come first, so that the table's order is the order the passes run in.
constexpr std::size_t kPassCount = [] {
    // Counts the leading rows that have a pass and stops at the first without one; with this table
    // the first 18 rows count and the labelled and agenda rows are left out.
    std::size_t count = 0;
    while (count < kRows && has_pass(kPatternRows[count]))
        ++count;
    return count;
}();
// Rejects at compile time a pass row placed after a harvest-only row, which kPassRows would
// otherwise silently drop.
static_assert(std::none_of(std::begin(kPatternRows) + kPassCount, std::end(kPatternRows), has_pass));

// Each pattern's row, by its number: the numbers are those of the rows, each once.
constexpr auto kRowOf = [] {
    std::array<std::size_t, kRows> rows {};
    // kRows marks "no row yet", so any number left unfilled is caught by the assertion below.
    rows.fill(kRows);
    // Ids of kRows or more are skipped here. That leaves a slot unfilled, as a duplicated id also
    // does, because the later row overwrites the earlier one.
    for (std::size_t i = 0; i < kRows; ++i)
        if (number(kPatternRows[i].id) < kRows)
            rows[number(kPatternRows[i].id)] = i;
    return rows;
}();
// With kRows slots and kRows rows, no unfilled slot proves that every number from 0 to kRows-1
// names exactly one row.
static_assert(std::ranges::none_of(kRowOf, [](std::size_t row) { return row == kRows; }), "a pattern number without a row");

// The digit rules, in the order of their rows, and each pattern's place among them.
constexpr std::size_t kDigitRuleCount = std::ranges::count_if(kPatternRows, is_digit_rule);
// DigitRules can hold no more than kMostDigitRules, so the table may not exceed it.
static_assert(kDigitRuleCount <= shortcuts::kMostDigitRules);

constexpr auto kDigitRuleRows = [] {
    // The digit rules are copied in row order: here NINO, SSN, credit card, phone, IP, postcode
    // and sort code.
    std::array<shortcuts::DigitRule, kDigitRuleCount> rules {};
    std::size_t count = 0;
    for (auto const& row : kPatternRows)
        if (is_digit_rule(row))
            rules[count++] = row.digits;
    return rules;
}();

constexpr auto kDigitRuleOf = [] {
    std::array<std::size_t, kRows> places {};
    std::size_t count = 0;
    // Each pattern gets its place among the digit rules, for example UkNino 0 and Ssn 1. A pattern
    // without a digit rule gets kDigitRuleCount, an out-of-range place.
    for (auto const& row : kPatternRows)
        places[number(row.id)] = is_digit_rule(row) ? count++ : kDigitRuleCount;
    return places;
}();

shortcuts::DigitRules const& digit_rules()
{
    // Built from the packed rows on the first call only; a function-local static is initialised
    // once, even with several threads.
    static shortcuts::DigitRules const rules(kDigitRuleRows);
    return rules;
}

// The rows whose words the census looks for, under their pattern numbers.
static_assert(std::ranges::all_of(kPatternRows, [](PatternSpec const& row) { return !row.census || number(row.id) < 32; }),
    "a census bit for every counted pattern");

constexpr auto kCensusRowList = [] {
    // Sized by the rows with census set: VAT, PO reference and international phone.
    std::array<WordCensus::Counted, std::ranges::count_if(kPatternRows, &PatternSpec::census)> counted {};
    std::size_t count = 0;
    for (auto const& row : kPatternRows)
        if (row.census)
            counted[count++] = WordCensus::Counted { row.id, row.words.words };
    return counted;
}();

constexpr std::size_t kCensusWords = [] {
    std::size_t count = 0;
    // Totals the words over the counted rows: 1 + 1 + 2 = 4 with this table.
    for (auto const& row : kCensusRowList)
        count += row.words.size();
    return count;
}();
// The census holds at most kMostWords words.
static_assert(kCensusWords <= WordCensus::kMostWords);

}

// The first kPassCount rows, which the assertion above guarantees are exactly the rows with a
// pass.
std::span<PatternSpec const> const kPassRows { kPatternRows, kPassCount };
std::span<WordCensus::Counted const> const kCensusRows = kCensusRowList;

PatternSpec const& rule(PatternId id)
{
    // Maps a number to its row. PatternId::Email is number 0, but its row is the fourth in the
    // table.
    return kPatternRows[kRowOf[number(id)]];
}

RequiredWords required_words(PatternId id)
{
    return rule(id).words;
}

bool may_match(PatternId id, std::string_view text)
{
    return may_match(required_words(id), text);
}

bool may_match(RequiredWords required, std::string_view text)
{
    // A row without words gives no shortcut, so the search always goes ahead.
    if (required.words.empty())
        return true;
    // Looks for any of the words from the start of the text; case is ignored only for rows that
    // set ignore_case, such as the contact name row.
    return find_any_word(text, required.words, 0, required.ignore_case) != std::string_view::npos;
}

bool needs_digits(PatternId id)
{
    return needs_digits(rule(id));
}

std::vector<Region> match_regions(PatternId id, std::string_view s, DigitIndex const* digits)
{
    std::vector<Region> storage;
    // The caller gave no DigitIndex, so one is built just for this call.
    if (needs_digits(id) && !digits) {
        DigitIndex const index(s);
        // The regions may belong to the local index. The return copies them into the result before
        // the index is destroyed.
        return match_regions(id, s, &index, storage);
    }
    auto const& regions = match_regions(id, s, digits, storage);
    // When the regions were put in `storage`, they are moved out. Otherwise they belong to an
    // index or a region rule and are copied.
    return &regions == &storage ? std::move(storage) : regions;
}

std::vector<Region> const& match_regions(PatternId id, std::string_view s, DigitIndex const* digits, std::vector<Region>& storage)
{
    return match_regions(rule(id), s, digits, storage);
}

std::vector<Region> const& match_regions(PatternSpec const& row, std::string_view s, DigitIndex const* digits,
    std::vector<Region>& storage)
{
    // Cleared first, so a reused vector never hands on regions from an earlier text.
    storage.clear();
    // A digit rule takes precedence over a region rule. `digits` is dereferenced here, so callers
    // must pass an index for any pattern whose needs_digits is true.
    if (is_digit_rule(row))
        return shortcuts::digit_rule_regions(digit_rules(), kDigitRuleOf[number(row.id)], s, *digits);
    // The region rule either returns its own list or fills `storage` and returns that.
    if (row.regions)
        return row.regions(s, digits, storage);
    // Without a shortcut, the single region is the whole text, from 0 to its size.
    storage.push_back(Region { 0, s.size() });
    return storage;
}

bool has_region_rule(PatternId id)
{
    return has_region_rule(rule(id));
}

app::Result<Catalogue> Catalogue::compile()
{
    std::vector<platform::regex::Regex> patterns;
    // The vector gets one compiled pattern per row.
    patterns.reserve(kRows);
    for (std::size_t n = 0; n < kRows; ++n) {
        // Rows are fetched by number, not by table order, so that each push_back lands at the
        // index operator[] later reads for that PatternId.
        auto const& spec = rule(static_cast<PatternId>(n));
        auto compiled = platform::regex::Regex::compile(spec.text, spec.runs);
        // Only the pattern's name becomes the Scrub error, for example "email regex". The engine's
        // result does not go into the error, and compiling stops at this first failure.
        if (!compiled)
            return app::make_error(app::ErrorKind::Scrub, std::string(spec.name));
        patterns.push_back(std::move(*compiled));
    }
    // The constructor is private, so a Catalogue exists only with every pattern compiled.
    return Catalogue(std::move(patterns));
}

}

#include "pipeline/scrubber/patterns.hpp"

#include <algorithm>
#include <cstring>

#include <unicode/uchar.h>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "pipeline/scrubber/shortcuts/scan.hpp"
#include "platform/text.hpp"

namespace pipeline::scrubber {

using namespace shortcuts;

using platform::regex::SpaceRuns;

namespace {

constexpr std::string_view kVatWords[] = { "GB" };
constexpr std::string_view kPoRefWords[] = { "PO-" };
constexpr std::string_view kInternationalPhoneWords[] = { "+", "00" };
// The labelled and agenda patterns' words are many and common in mail: looking for each costs
// more than the search it would save.

}

// The translator gives the patterns their Unicode meaning. The bank-account pattern's adjacent
// optional space runs go possessive. In the four name patterns only the keyword ignores case: a
// name is one to a few words of an upper-case letter and lower-case letters ("Zoë", "Łukasz"),
// spaced by blanks or tabs on one line, so it neither runs on into the sentence nor takes the
// next line. The labelled and agenda patterns serve the name harvest alone: they have no pass.
constexpr std::array<PatternSpec, kPatternCount> kPatternRows = { {
    PatternSpec { .id = PatternId::Title, .name = "title regex",
        .text = R"re(\b(?:Dr|Mr|Mrs|Ms|Prof|Miss)\.?\s+[A-Z][a-zA-Z]+)re",
        .runs = SpaceRuns::Greedy, .pass = { "[PERSON]", "TITLE_NAME", PassTexts::SubjectAndBody },
        .words = { kTitleWords }, .regions = &title_regions },
    PatternSpec { .id = PatternId::ContactName, .name = "contact name regex",
        .text = R"re((?i:Contact|POC)[\t\p{Zs}]*:[\t\p{Zs}]*\p{Lu}\p{M}*(?:\p{Ll}\p{M}*)+(?:[\t\p{Zs}]+\p{Lu}\p{M}*(?:\p{Ll}\p{M}*)+)+)re",
        .runs = SpaceRuns::Greedy, .pass = { "[PERSON]", "CONTACT_NAME", PassTexts::SubjectAndBody },
        .words = { kContactWords, true }, .regions = &contact_regions },
    PatternSpec { .id = PatternId::CompanyName, .name = "company name regex",
        .text = R"re(\b[A-Z][a-zA-Z]+(?:\s+[a-zA-Z&]+){0,4}\s+(?:Ltd|Limited|PLC|LLP|plc)\b)re",
        .runs = SpaceRuns::Greedy, .pass = { "[ORG]", "ORG_COMPANY", PassTexts::SubjectAndBody },
        .words = { kCompanyWords }, .regions = &company_regions },
    PatternSpec { .id = PatternId::Email, .name = "email regex",
        .text = R"re([a-zA-Z0-9._%+\-]+@[a-zA-Z0-9.\-]+\.[a-zA-Z]{2,})re",
        .runs = SpaceRuns::Greedy, .pass = { kEmailPlaceholder, kEmailCategory, PassTexts::SubjectAndBody, true },
        .regions = &email_regions },
    PatternSpec { .id = PatternId::UkNino, .name = "UK NINO regex",
        .text = R"re((?i)\b[A-Z]{2}\s*\d{2}\s*\d{2}\s*\d{2}\s*[A-D]\b)re",
        .runs = SpaceRuns::Greedy, .pass = { "[NINO]", "NINO", PassTexts::SubjectAndBody },
        .regions = &digit_regions_of<kNino>, .needs_digits = true },
    PatternSpec { .id = PatternId::Ssn, .name = "SSN regex",
        .text = R"re(\b[0-9]{3}-[0-9]{2}-[0-9]{4}\b)re",
        .runs = SpaceRuns::Greedy, .pass = { "[SSN]", "SSN", PassTexts::SubjectAndBody },
        .regions = &digit_regions_of<kSsn>, .needs_digits = true },
    PatternSpec { .id = PatternId::UkVat, .name = "UK VAT regex",
        .text = R"re(\bGB\s*\d{3}\s*\d{4}\s*\d{2}\b)re",
        .runs = SpaceRuns::Greedy, .pass = { "[VAT]", "VAT", PassTexts::SubjectAndBody },
        .words = { kVatWords }, .census = true },
    PatternSpec { .id = PatternId::CreditCard, .name = "credit card regex",
        .text = R"re(\b(?:4[0-9]{3}|5[1-5][0-9]{2}|2[2-7][0-9]{2}|3[47][0-9]{2}|6(?:011|5[0-9]{2}))[- ]?(?:[0-9]{4}[- ]?){2,3}[0-9]{1,4}\b)re",
        .runs = SpaceRuns::Greedy, .pass = { "[CREDIT_CARD]", "CREDIT_CARD", PassTexts::SubjectAndBody },
        .regions = &digit_regions_of<kCard>, .needs_digits = true },
    PatternSpec { .id = PatternId::PoRef, .name = "PO ref regex",
        .text = R"re(\bPO-[A-Z0-9]{6,12}\b)re",
        .runs = SpaceRuns::Greedy, .pass = { "[PO_REF]", "PO_REF", PassTexts::SubjectAndBody },
        .words = { kPoRefWords }, .census = true },
    PatternSpec { .id = PatternId::InternationalPhone, .name = "international phone regex",
        .text = R"re((?:\+|00)[0-9]{1,3}[-.\s]?(?:\(?[0-9]{1,5}\)?[-.\s]?)?(?:[0-9][-.\s]?){4,13}[0-9])re",
        .runs = SpaceRuns::Greedy, .pass = { "[PHONE]", "PHONE_INTL", PassTexts::SubjectAndBody },
        .words = { kInternationalPhoneWords }, .census = true },
    PatternSpec { .id = PatternId::Phone, .name = "phone regex",
        .text = R"re((?:\+?1[-.\s]?)?\(?[0-9]{3}\)?[-.\s]?[0-9]{3}[-.\s]?[0-9]{4})re",
        .runs = SpaceRuns::Greedy, .pass = { "[PHONE]", "PHONE", PassTexts::SubjectAndBody },
        .regions = &digit_regions_of<kPhone>, .needs_digits = true },
    PatternSpec { .id = PatternId::IpAddress, .name = "IP regex",
        .text = R"re(\b(?:(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.){3}(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\b)re",
        .runs = SpaceRuns::Greedy, .pass = { "[IP_ADDRESS]", "IP_ADDRESS", PassTexts::SubjectAndBody },
        .regions = &digit_regions_of<kIp>, .needs_digits = true },
    PatternSpec { .id = PatternId::UkPostcode, .name = "UK postcode regex",
        .text = R"re(\b[A-Z]{1,2}[0-9][0-9A-Z]?\s*[0-9][A-Z]{2}\b)re",
        .runs = SpaceRuns::Greedy, .pass = { "[POSTCODE]", "POSTCODE", PassTexts::SubjectAndBody },
        .regions = &digit_regions_of<kPostcode>, .needs_digits = true },
    PatternSpec { .id = PatternId::Address, .name = "address regex",
        .text = R"re(\b[0-9]{1,5}\s+[A-Z][a-zA-Z]*(?:\s+[A-Z][a-zA-Z]*)*\s+(?:St\.?|Street|Ave\.?|Avenue|Blvd\.?|Boulevard|Dr\.?|Drive|Rd\.?|Road|Ln\.?|Lane|Ct\.?|Court|Way|Pl\.?|Place|Cir\.?|Circle|Close|Terrace|Crescent|Grove|Mews|Square|Gardens|Park|Mount|Hill|Row|Parade|Rise|Walk|Wharf|Yard)\b)re",
        .runs = SpaceRuns::Greedy, .pass = { "[ADDRESS]", "ADDRESS", PassTexts::SubjectAndBody },
        .regions = &address_regions, .needs_digits = true },
    PatternSpec { .id = PatternId::GreetingName, .name = "greeting name regex",
        .text = R"re((?m)^(?i:Dear|Hi|Hello|Hey)[\t\p{Zs}]+(\p{Lu}\p{M}*(?:\p{Ll}\p{M}*)+(?:[\t\p{Zs}]+\p{Lu}\p{M}*(?:\p{Ll}\p{M}*)+)*))re",
        .runs = SpaceRuns::Greedy, .pass = { "[PERSON]", "GREETING_NAME", PassTexts::BodyOnly },
        .regions = &greeting_regions },
    PatternSpec { .id = PatternId::SignoffName, .name = "signoff name regex",
        .text = R"re((?m)^([A-Z][a-z]+(?:\s+[A-Z][a-z]+)+)\s*$)re",
        .runs = SpaceRuns::Greedy, .pass = { "[PERSON]", "SIGNOFF_NAME", PassTexts::BodyOnly },
        .finder = &find_signoff_name },
    PatternSpec { .id = PatternId::UkSortCode, .name = "UK sort code regex",
        .text = R"re(\b\d{2}-\d{2}-\d{2}\b)re",
        .runs = SpaceRuns::Greedy, .pass = { "[SORT_CODE]", "SORT_CODE", PassTexts::BodyOnly },
        .regions = &digit_regions_of<kSortCode>, .needs_digits = true },
    PatternSpec { .id = PatternId::UkBankAccount, .name = "UK bank account regex",
        .text = R"re((?i)(?:account|acc|a/c)\s*(?:no\.?|number|num|#)?\s*:?\s*(\d[\d-]{6,12}\d)\b)re",
        .runs = SpaceRuns::Possessive, .pass = { "[BANK_ACCOUNT]", "BANK_ACCOUNT", PassTexts::BodyOnly } },
    PatternSpec { .id = PatternId::LabelledName, .name = "labelled name regex",
        .text = R"re((?i:Client(?:[\t\p{Zs}]+name)?|Candidate|Employee|Manager|Supervisor|Attendee|Participant|Applicant|Recipient|Addressee|Beneficiary|Insured|Policyholder|Account[\t\p{Zs}]*holder|Cardholder)[\t\p{Zs}]*:[\t\p{Zs}]*(\p{Lu}\p{M}*(?:\p{Ll}\p{M}*)+(?:[\t\p{Zs}]+\p{Lu}\p{M}*(?:\p{Ll}\p{M}*)+)+))re",
        .runs = SpaceRuns::Greedy,
        .regions = &labelled_regions },
    PatternSpec { .id = PatternId::AgendaName, .name = "agenda name regex",
        .text = R"re((?i:agenda[\t\p{Zs}]+for|meeting[\t\p{Zs}]+with|call[\t\p{Zs}]+with|interview[\t\p{Zs}]+with|catch-?up[\t\p{Zs}]+with|sync[\t\p{Zs}]+with|check-?in[\t\p{Zs}]+with)[\t\p{Zs}]+(\p{Lu}\p{M}*(?:\p{Ll}\p{M}*)+(?:[\t\p{Zs}]+\p{Lu}\p{M}*(?:\p{Ll}\p{M}*)+)+))re",
        .runs = SpaceRuns::Greedy,
        .regions = &agenda_regions },
} };

std::array<PatternSpec, kPatternCount> const kPatterns = kPatternRows;

namespace {

constexpr bool has_pass(PatternSpec const& row)
{
    return row.pass.texts != PassTexts::None;
}

// The rows with a pass come first, so that the table's order is the order the passes run in.
constexpr std::size_t kPassCount = [] {
    std::size_t count = 0;
    while (count < kPatternRows.size() && has_pass(kPatternRows[count]))
        ++count;
    return count;
}();
static_assert(std::none_of(kPatternRows.begin() + kPassCount, kPatternRows.end(), has_pass));

// Each pattern's row, by its number.
constexpr auto kRowOf = [] {
    std::array<std::size_t, kPatternCount> rows {};
    rows.fill(kPatternCount);
    for (std::size_t i = 0; i < kPatternRows.size(); ++i)
        rows[static_cast<std::size_t>(kPatternRows[i].id)] = i;
    return rows;
}();
static_assert(std::ranges::none_of(kRowOf, [](std::size_t row) { return row == kPatternCount; }), "a pattern without a row");

}

std::span<PatternSpec const> const kPassRows { kPatterns.data(), kPassCount };

PatternSpec const& rule(PatternId id)
{
    return kPatterns[kRowOf[static_cast<std::size_t>(id)]];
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
    if (required.words.empty())
        return true;
    return find_any_word(text, required.words, 0, required.ignore_case) != std::string_view::npos;
}

namespace {

// The rules whose words the census looks for; each has the bit of its pattern number.
constexpr auto kCensus = [] {
    std::array<PatternId, std::ranges::count_if(kPatternRows, &PatternSpec::census)> ids {};
    std::size_t count = 0;
    for (auto const& row : kPatternRows)
        if (row.census)
            ids[count++] = row.id;
    return ids;
}();
static_assert(kPatternCount <= 32, "a census bit for every pattern");

// All the words the census looks for, "+" among them.
constexpr std::size_t kCensusWords = [] {
    std::size_t count = 0;
    for (auto const& row : kPatternRows)
        if (row.census)
            count += row.words.words.size();
    return count;
}();

constexpr unsigned bit(PatternId id)
{
    return 1u << static_cast<std::size_t>(id);
}

constexpr unsigned kCensusBits = [] {
    unsigned bits = 0;
    for (auto id : kCensus)
        bits |= bit(id);
    return bits;
}();

}

WordCensus::WordCensus(std::string_view text)
    : m_present(~kCensusBits)
{
    unsigned pending = kCensusBits;
    // "+" alone would make every byte after it a candidate: looked for on its own.
    for (auto id : kCensus) {
        auto const words = required_words(id).words;
        if (std::ranges::find(words, "+") != words.end() && text.find('+') != std::string_view::npos)
            m_present |= bit(id);
    }
    for (std::size_t from = 0; pending != 0;) {
        std::array<std::string_view, kCensusWords> words {};
        std::size_t count = 0;
        for (auto id : kCensus) {
            if (!(pending & bit(id)))
                continue;
            for (auto word : required_words(id).words)
                if (word != "+")
                    words[count++] = word;
        }
        std::size_t found = find_any_word(text, std::span(words.data(), count), from);
        if (found == std::string_view::npos)
            break;
        for (auto id : kCensus)
            if ((pending & bit(id)) && any_word_here(text, found, required_words(id).words, false)) {
                m_present |= bit(id);
                pending &= ~bit(id);
            }
        from = found + 1;
    }
}

bool WordCensus::counts(PatternId id)
{
    return rule(id).census;
}

bool needs_digits(PatternId id)
{
    return rule(id).needs_digits;
}

std::vector<Region> match_regions(PatternId id, std::string_view s, DigitIndex const* digits)
{
    std::vector<Region> storage;
    if (needs_digits(id) && !digits) {
        DigitIndex const index(s);
        return match_regions(id, s, &index, storage);
    }
    auto const& regions = match_regions(id, s, digits, storage);
    return &regions == &storage ? std::move(storage) : regions;
}

std::vector<Region> const& match_regions(PatternId id, std::string_view s, DigitIndex const* digits, std::vector<Region>& storage)
{
    return match_regions(rule(id), s, digits, storage);
}

std::vector<Region> const& match_regions(PatternSpec const& row, std::string_view s, DigitIndex const* digits,
    std::vector<Region>& storage)
{
    storage.clear();
    if (row.regions)
        return row.regions(s, digits, storage);
    storage.push_back(Region { 0, s.size() });
    return storage;
}

bool has_region_rule(PatternId id)
{
    return rule(id).regions != nullptr;
}

app::Result<Catalogue> Catalogue::compile()
{
    std::vector<platform::regex::Regex> patterns;
    patterns.reserve(kPatternCount);
    for (std::size_t number = 0; number < kPatternCount; ++number) {
        auto const& spec = rule(static_cast<PatternId>(number));
        auto compiled = platform::regex::Regex::compile(spec.text, spec.runs);
        if (!compiled)
            return app::make_error(app::ErrorKind::Scrub, std::string(spec.name));
        patterns.push_back(std::move(*compiled));
    }
    return Catalogue(std::move(patterns));
}

}

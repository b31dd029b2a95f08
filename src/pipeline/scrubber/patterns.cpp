#include "pipeline/scrubber/patterns.hpp"

#include <algorithm>
#include <cstring>

#include <unicode/uchar.h>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "pipeline/scrubber/passes.hpp"
#include "pipeline/scrubber/region_scan.hpp"
#include "platform/text.hpp"

namespace pipeline::scrubber {

using namespace region_scan;

using platform::regex::SpaceRuns;

namespace {

constexpr std::string_view kTitleWords[] = { "Dr", "Mr", "Ms", "Prof", "Miss" };
constexpr std::string_view kCompanyWords[] = { "Ltd", "Limited", "PLC", "LLP", "plc" };
constexpr std::string_view kContactWords[] = { "contact", "poc" };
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
// next line.
constexpr std::array<PatternSpec, kPatternCount> kPatternRows = { {
    PatternSpec { PatternId::Email, "email regex",
        R"re([a-zA-Z0-9._%+\-]+@[a-zA-Z0-9.\-]+\.[a-zA-Z]{2,})re", SpaceRuns::Greedy, {}, &email_regions },
    PatternSpec { PatternId::Phone, "phone regex",
        R"re((?:\+?1[-.\s]?)?\(?[0-9]{3}\)?[-.\s]?[0-9]{3}[-.\s]?[0-9]{4})re", SpaceRuns::Greedy, {}, &digit_regions_of<PatternId::Phone>, true },
    PatternSpec { PatternId::Ssn, "SSN regex",
        R"re(\b[0-9]{3}-[0-9]{2}-[0-9]{4}\b)re", SpaceRuns::Greedy, {}, &digit_regions_of<PatternId::Ssn>, true },
    PatternSpec { PatternId::CreditCard, "credit card regex",
        R"re(\b(?:4[0-9]{3}|5[1-5][0-9]{2}|2[2-7][0-9]{2}|3[47][0-9]{2}|6(?:011|5[0-9]{2}))[- ]?(?:[0-9]{4}[- ]?){2,3}[0-9]{1,4}\b)re", SpaceRuns::Greedy, {}, &digit_regions_of<PatternId::CreditCard>, true },
    PatternSpec { PatternId::IpAddress, "IP regex",
        R"re(\b(?:(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.){3}(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\b)re", SpaceRuns::Greedy, {}, &digit_regions_of<PatternId::IpAddress>, true },
    PatternSpec { PatternId::Address, "address regex",
        R"re(\b[0-9]{1,5}\s+[A-Z][a-zA-Z]*(?:\s+[A-Z][a-zA-Z]*)*\s+(?:St\.?|Street|Ave\.?|Avenue|Blvd\.?|Boulevard|Dr\.?|Drive|Rd\.?|Road|Ln\.?|Lane|Ct\.?|Court|Way|Pl\.?|Place|Cir\.?|Circle|Close|Terrace|Crescent|Grove|Mews|Square|Gardens|Park|Mount|Hill|Row|Parade|Rise|Walk|Wharf|Yard)\b)re", SpaceRuns::Greedy, {}, &address_regions, true },
    PatternSpec { PatternId::Title, "title regex",
        R"re(\b(?:Dr|Mr|Mrs|Ms|Prof|Miss)\.?\s+[A-Z][a-zA-Z]+)re", SpaceRuns::Greedy, { kTitleWords }, &title_regions },
    PatternSpec { PatternId::InternationalPhone, "international phone regex",
        R"re((?:\+|00)[0-9]{1,3}[-.\s]?(?:\(?[0-9]{1,5}\)?[-.\s]?)?(?:[0-9][-.\s]?){4,13}[0-9])re", SpaceRuns::Greedy, { kInternationalPhoneWords }, nullptr, false, true },
    PatternSpec { PatternId::UkPostcode, "UK postcode regex",
        R"re(\b[A-Z]{1,2}[0-9][0-9A-Z]?\s*[0-9][A-Z]{2}\b)re", SpaceRuns::Greedy, {}, &digit_regions_of<PatternId::UkPostcode>, true },
    PatternSpec { PatternId::UkNino, "UK NINO regex",
        R"re((?i)\b[A-Z]{2}\s*\d{2}\s*\d{2}\s*\d{2}\s*[A-D]\b)re", SpaceRuns::Greedy, {}, &digit_regions_of<PatternId::UkNino>, true },
    PatternSpec { PatternId::UkVat, "UK VAT regex",
        R"re(\bGB\s*\d{3}\s*\d{4}\s*\d{2}\b)re", SpaceRuns::Greedy, { kVatWords }, nullptr, false, true },
    PatternSpec { PatternId::ContactName, "contact name regex",
        R"re((?i:Contact|POC)[\t\p{Zs}]*:[\t\p{Zs}]*\p{Lu}\p{M}*(?:\p{Ll}\p{M}*)+(?:[\t\p{Zs}]+\p{Lu}\p{M}*(?:\p{Ll}\p{M}*)+)+)re", SpaceRuns::Greedy, { kContactWords, true }, &contact_regions },
    PatternSpec { PatternId::LabelledName, "labelled name regex",
        R"re((?i:Client(?:[\t\p{Zs}]+name)?|Candidate|Employee|Manager|Supervisor|Attendee|Participant|Applicant|Recipient|Addressee|Beneficiary|Insured|Policyholder|Account[\t\p{Zs}]*holder|Cardholder)[\t\p{Zs}]*:[\t\p{Zs}]*(\p{Lu}\p{M}*(?:\p{Ll}\p{M}*)+(?:[\t\p{Zs}]+\p{Lu}\p{M}*(?:\p{Ll}\p{M}*)+)+))re", SpaceRuns::Greedy, {}, &labelled_regions },
    PatternSpec { PatternId::AgendaName, "agenda name regex",
        R"re((?i:agenda[\t\p{Zs}]+for|meeting[\t\p{Zs}]+with|call[\t\p{Zs}]+with|interview[\t\p{Zs}]+with|catch-?up[\t\p{Zs}]+with|sync[\t\p{Zs}]+with|check-?in[\t\p{Zs}]+with)[\t\p{Zs}]+(\p{Lu}\p{M}*(?:\p{Ll}\p{M}*)+(?:[\t\p{Zs}]+\p{Lu}\p{M}*(?:\p{Ll}\p{M}*)+)+))re", SpaceRuns::Greedy, {}, &agenda_regions },
    PatternSpec { PatternId::CompanyName, "company name regex",
        R"re(\b[A-Z][a-zA-Z]+(?:\s+[a-zA-Z&]+){0,4}\s+(?:Ltd|Limited|PLC|LLP|plc)\b)re", SpaceRuns::Greedy, { kCompanyWords }, &company_regions },
    PatternSpec { PatternId::PoRef, "PO ref regex",
        R"re(\bPO-[A-Z0-9]{6,12}\b)re", SpaceRuns::Greedy, { kPoRefWords }, nullptr, false, true },
    PatternSpec { PatternId::GreetingName, "greeting name regex",
        R"re((?m)^(?i:Dear|Hi|Hello|Hey)[\t\p{Zs}]+(\p{Lu}\p{M}*(?:\p{Ll}\p{M}*)+(?:[\t\p{Zs}]+\p{Lu}\p{M}*(?:\p{Ll}\p{M}*)+)*))re", SpaceRuns::Greedy, {}, &greeting_regions },
    PatternSpec { PatternId::SignoffName, "signoff name regex",
        R"re((?m)^([A-Z][a-z]+(?:\s+[A-Z][a-z]+)+)\s*$)re", SpaceRuns::Greedy, {}, nullptr, false, false, &find_signoff_name },
    PatternSpec { PatternId::UkSortCode, "UK sort code regex",
        R"re(\b\d{2}-\d{2}-\d{2}\b)re", SpaceRuns::Greedy, {}, &digit_regions_of<PatternId::UkSortCode>, true },
    PatternSpec { PatternId::UkBankAccount, "UK bank account regex",
        R"re((?i)(?:account|acc|a/c)\s*(?:no\.?|number|num|#)?\s*:?\s*(\d[\d-]{6,12}\d)\b)re", SpaceRuns::Possessive },
} };

std::array<PatternSpec, kPatternCount> const kPatterns = kPatternRows;

RequiredWords required_words(PatternId id)
{
    return kPatterns[static_cast<std::size_t>(id)].words;
}

bool may_match(PatternId id, std::string_view text)
{
    auto required = required_words(id);
    if (required.words.empty())
        return true;
    return find_any_word(text, required.words, 0, required.ignore_case) != std::string_view::npos;
}

namespace {

// The rules whose words the census looks for, in catalogue order; each has its bit.
constexpr auto kCensus = [] {
    std::array<PatternId, std::ranges::count_if(kPatternRows, &PatternSpec::census)> ids {};
    std::size_t count = 0;
    for (auto const& row : kPatternRows)
        if (row.census)
            ids[count++] = row.id;
    return ids;
}();

}

WordCensus::WordCensus(std::string_view text)
{
    constexpr std::size_t kCount = std::size(kCensus);
    unsigned pending = (1u << kCount) - 1;
    // "+" alone would make every byte after it a candidate: looked for on its own.
    for (std::size_t k = 0; k < kCount; ++k) {
        auto const words = required_words(kCensus[k]).words;
        if (std::ranges::find(words, "+") != words.end() && text.find('+') != std::string_view::npos)
            m_present |= 1u << k;
    }
    for (std::size_t from = 0; pending != 0;) {
        std::array<std::string_view, 16> words {};
        std::size_t count = 0;
        for (std::size_t k = 0; k < kCount; ++k) {
            if (!(pending >> k & 1))
                continue;
            for (auto word : required_words(kCensus[k]).words)
                if (word != "+")
                    words[count++] = word;
        }
        std::size_t found = find_any_word(text, std::span(words.data(), count), from);
        if (found == std::string_view::npos)
            break;
        for (std::size_t k = 0; k < kCount; ++k)
            if ((pending >> k & 1) && any_word_here(text, found, required_words(kCensus[k]).words, false)) {
                m_present |= 1u << k;
                pending &= ~(1u << k);
            }
        from = found + 1;
    }
}

bool WordCensus::may_hold(PatternId id) const
{
    for (std::size_t k = 0; k < std::size(kCensus); ++k)
        if (kCensus[k] == id)
            return m_present >> k & 1;
    return true;
}

bool WordCensus::counts(PatternId id)
{
    return kPatterns[static_cast<std::size_t>(id)].census;
}

app::Result<Catalogue> Catalogue::compile()
{
    std::vector<platform::regex::Regex> patterns;
    patterns.reserve(kPatternCount);
    for (auto const& spec : kPatterns) {
        auto compiled = platform::regex::Regex::compile(spec.text, spec.runs);
        if (!compiled)
            return app::make_error(app::ErrorKind::Scrub, std::string(spec.name));
        patterns.push_back(std::move(*compiled));
    }
    return Catalogue(std::move(patterns));
}

}

#include "pipeline/scrubber/patterns.hpp"

#include <unicode/uchar.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "pipeline/scrubber/names.hpp"
#include "platform/text.hpp"

namespace pipeline::scrubber {

using platform::regex::SpaceRuns;

// The translator gives the patterns their Unicode meaning. The bank-account pattern's adjacent
// optional space runs go possessive. In the four name patterns only the keyword ignores case: a
// name is one to a few words of an upper-case letter and lower-case letters ("Zoë", "Łukasz"),
// spaced by blanks or tabs on one line, so it neither runs on into the sentence nor takes the
// next line.
std::array<PatternSpec, kPatternCount> const kPatterns = { {
    PatternSpec { PatternId::Email, "email regex",
        R"re([a-zA-Z0-9._%+\-]+@[a-zA-Z0-9.\-]+\.[a-zA-Z]{2,})re", SpaceRuns::Greedy },
    PatternSpec { PatternId::Phone, "phone regex",
        R"re((?:\+?1[-.\s]?)?\(?[0-9]{3}\)?[-.\s]?[0-9]{3}[-.\s]?[0-9]{4})re", SpaceRuns::Greedy },
    PatternSpec { PatternId::Ssn, "SSN regex",
        R"re(\b[0-9]{3}-[0-9]{2}-[0-9]{4}\b)re", SpaceRuns::Greedy },
    PatternSpec { PatternId::CreditCard, "credit card regex",
        R"re(\b(?:4[0-9]{3}|5[1-5][0-9]{2}|2[2-7][0-9]{2}|3[47][0-9]{2}|6(?:011|5[0-9]{2}))[- ]?(?:[0-9]{4}[- ]?){2,3}[0-9]{1,4}\b)re", SpaceRuns::Greedy },
    PatternSpec { PatternId::IpAddress, "IP regex",
        R"re(\b(?:(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.){3}(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\b)re", SpaceRuns::Greedy },
    PatternSpec { PatternId::Address, "address regex",
        R"re(\b[0-9]{1,5}\s+[A-Z][a-zA-Z]*(?:\s+[A-Z][a-zA-Z]*)*\s+(?:St\.?|Street|Ave\.?|Avenue|Blvd\.?|Boulevard|Dr\.?|Drive|Rd\.?|Road|Ln\.?|Lane|Ct\.?|Court|Way|Pl\.?|Place|Cir\.?|Circle|Close|Terrace|Crescent|Grove|Mews|Square|Gardens|Park|Mount|Hill|Row|Parade|Rise|Walk|Wharf|Yard)\b)re", SpaceRuns::Greedy },
    PatternSpec { PatternId::Title, "title regex",
        R"re(\b(?:Dr|Mr|Mrs|Ms|Prof|Miss)\.?\s+[A-Z][a-zA-Z]+)re", SpaceRuns::Greedy },
    PatternSpec { PatternId::InternationalPhone, "international phone regex",
        R"re((?:\+|00)[0-9]{1,3}[-.\s]?(?:\(?[0-9]{1,5}\)?[-.\s]?)?(?:[0-9][-.\s]?){4,13}[0-9])re", SpaceRuns::Greedy },
    PatternSpec { PatternId::UkPostcode, "UK postcode regex",
        R"re(\b[A-Z]{1,2}[0-9][0-9A-Z]?\s*[0-9][A-Z]{2}\b)re", SpaceRuns::Greedy },
    PatternSpec { PatternId::UkNino, "UK NINO regex",
        R"re((?i)\b[A-Z]{2}\s*\d{2}\s*\d{2}\s*\d{2}\s*[A-D]\b)re", SpaceRuns::Greedy },
    PatternSpec { PatternId::UkVat, "UK VAT regex",
        R"re(\bGB\s*\d{3}\s*\d{4}\s*\d{2}\b)re", SpaceRuns::Greedy },
    PatternSpec { PatternId::ContactName, "contact name regex",
        R"re((?i:Contact|POC)[\t\p{Zs}]*:[\t\p{Zs}]*\p{Lu}\p{M}*(?:\p{Ll}\p{M}*)+(?:[\t\p{Zs}]+\p{Lu}\p{M}*(?:\p{Ll}\p{M}*)+)+)re", SpaceRuns::Greedy },
    PatternSpec { PatternId::LabelledName, "labelled name regex",
        R"re((?i:Client(?:[\t\p{Zs}]+name)?|Candidate|Employee|Manager|Supervisor|Attendee|Participant|Applicant|Recipient|Addressee|Beneficiary|Insured|Policyholder|Account[\t\p{Zs}]*holder|Cardholder)[\t\p{Zs}]*:[\t\p{Zs}]*(\p{Lu}\p{M}*(?:\p{Ll}\p{M}*)+(?:[\t\p{Zs}]+\p{Lu}\p{M}*(?:\p{Ll}\p{M}*)+)+))re", SpaceRuns::Greedy },
    PatternSpec { PatternId::AgendaName, "agenda name regex",
        R"re((?i:agenda[\t\p{Zs}]+for|meeting[\t\p{Zs}]+with|call[\t\p{Zs}]+with|interview[\t\p{Zs}]+with|catch-?up[\t\p{Zs}]+with|sync[\t\p{Zs}]+with|check-?in[\t\p{Zs}]+with)[\t\p{Zs}]+(\p{Lu}\p{M}*(?:\p{Ll}\p{M}*)+(?:[\t\p{Zs}]+\p{Lu}\p{M}*(?:\p{Ll}\p{M}*)+)+))re", SpaceRuns::Greedy },
    PatternSpec { PatternId::CompanyName, "company name regex",
        R"re(\b[A-Z][a-zA-Z]+(?:\s+[a-zA-Z&]+){0,4}\s+(?:Ltd|Limited|PLC|LLP|plc)\b)re", SpaceRuns::Greedy },
    PatternSpec { PatternId::PoRef, "PO ref regex",
        R"re(\bPO-[A-Z0-9]{6,12}\b)re", SpaceRuns::Greedy },
    PatternSpec { PatternId::GreetingName, "greeting name regex",
        R"re((?m)^(?i:Dear|Hi|Hello|Hey)[\t\p{Zs}]+(\p{Lu}\p{M}*(?:\p{Ll}\p{M}*)+(?:[\t\p{Zs}]+\p{Lu}\p{M}*(?:\p{Ll}\p{M}*)+)*))re", SpaceRuns::Greedy },
    PatternSpec { PatternId::SignoffName, "signoff name regex",
        R"re((?m)^([A-Z][a-z]+(?:\s+[A-Z][a-z]+)+)\s*$)re", SpaceRuns::Greedy },
    PatternSpec { PatternId::UkSortCode, "UK sort code regex",
        R"re(\b\d{2}-\d{2}-\d{2}\b)re", SpaceRuns::Greedy },
    PatternSpec { PatternId::UkBankAccount, "UK bank account regex",
        R"re((?i)(?:account|acc|a/c)\s*(?:no\.?|number|num|#)?\s*:?\s*(\d[\d-]{6,12}\d)\b)re", SpaceRuns::Possessive },
} };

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

RequiredWords required_words(PatternId id)
{
    switch (id) {
    case PatternId::Title:
        return { kTitleWords, false };
    case PatternId::CompanyName:
        return { kCompanyWords, false };
    case PatternId::ContactName:
        return { kContactWords, true };
    case PatternId::UkVat:
        return { kVatWords, false };
    case PatternId::PoRef:
        return { kPoRefWords, false };
    case PatternId::InternationalPhone:
        return { kInternationalPhoneWords, false };
    default:
        return {};
    }
}

bool may_match(PatternId id, std::string_view text, std::string_view folded)
{
    auto required = required_words(id);
    if (required.words.empty())
        return true;
    std::string_view haystack = required.in_fold ? folded : text;
    for (auto word : required.words)
        if (contains(haystack, word))
            return true;
    return false;
}

std::size_t earliest_match_start(PatternId id, std::string_view text)
{
    if (id != PatternId::Email)
        return 0;
    // "[a-zA-Z0-9._%+\-]+@": the run before the first "@"; "@" is not in the run's class, so no
    // match can begin earlier, and where the run begins is the one start worth trying first.
    std::size_t at = text.find('@');
    if (at == std::string_view::npos)
        return std::string_view::npos;
    auto in_class = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_'
            || c == '%' || c == '+' || c == '-';
    };
    while (at > 0 && in_class(text[at - 1]))
        --at;
    return at;
}

namespace {

namespace text = platform::text;

bool ascii_letter(char32_t c)
{
    return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
}

bool ascii_digit(char32_t c)
{
    return c >= '0' && c <= '9';
}

bool unicode_digit(char32_t c)
{
    return ascii_digit(c) || (c >= 0x80 && u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER);
}

bool horizontal_space(char32_t c)
{
    return c == '\t' || (c >= 0x20 && u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR);
}

// What "\p{Lu}", "\p{Ll}" and "\p{M}" take.
bool name_letter(char32_t c)
{
    if (c < 0x80)
        return ascii_letter(c);
    auto category = U_GET_GC_MASK(static_cast<UChar32>(c));
    return (category & (U_GC_LU_MASK | U_GC_LL_MASK | U_GC_M_MASK)) != 0;
}

bool sort_code_character(char32_t c)
{
    return unicode_digit(c) || c == '-';
}

bool company_character(char32_t c)
{
    return ascii_letter(c) || c == '&' || text::is_white_space(c);
}

bool email_character(char32_t c)
{
    return ascii_letter(c) || ascii_digit(c) || c == '.' || c == '_' || c == '%' || c == '+' || c == '-' || c == '@';
}

bool labelled_character(char32_t c)
{
    return name_letter(c) || c == 0x212A || c == 0x017F || c == ':' || horizontal_space(c);
}

bool agenda_character(char32_t c)
{
    return name_letter(c) || c == 0x212A || c == 0x017F || c == '-' || horizontal_space(c);
}

std::size_t previous_start(std::string_view s, std::size_t at)
{
    std::size_t start = at - 1;
    while (start > 0 && at - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
        --start;
    return start;
}

// The maximal run of `allowed` characters around `at` (a character boundary), with the one
// character after it.
template<class Allowed>
Region run_around(std::string_view s, std::size_t at, Allowed allowed)
{
    std::size_t start = at;
    while (start > 0) {
        auto byte = static_cast<unsigned char>(s[start - 1]);
        if (byte < 0x80) { // most characters: no decoding
            if (!allowed(char32_t { byte }))
                break;
            --start;
            continue;
        }
        std::size_t previous = previous_start(s, start);
        std::size_t next = previous;
        if (!allowed(text::decode_code_point(s, next)))
            break;
        start = previous;
    }
    std::size_t end = at;
    while (end < s.size()) {
        auto byte = static_cast<unsigned char>(s[end]);
        if (byte < 0x80) {
            ++end;
            if (!allowed(char32_t { byte }))
                break; // the character after the run
            continue;
        }
        std::size_t next = end;
        if (!allowed(text::decode_code_point(s, next))) {
            end = next; // the character after the run
            break;
        }
        end = next;
    }
    return Region { start, end };
}

// Regions around each trigger that `next` finds (the first at or after a position, npos when none).
template<class Next, class Allowed>
std::vector<Region> regions_around(std::string_view s, Next next, Allowed allowed)
{
    std::vector<Region> regions;
    for (std::size_t at = next(0); at != std::string_view::npos && at < s.size();) {
        Region region = run_around(s, at, allowed);
        if (!regions.empty() && region.start < regions.back().end)
            regions.back().end = std::max(regions.back().end, region.end);
        else
            regions.push_back(region);
        at = next(std::max(at + 1, region.end));
    }
    return regions;
}

// The first position at or after `at` that holds an ASCII digit or a non-ASCII byte, or the
// end: sixteen bytes at a time where the processor allows, since most mail is neither.
std::size_t skip_plain_ascii(std::string_view s, std::size_t at)
{
#if defined(__SSE2__)
    __m128i const zero = _mm_set1_epi8('0');
    __m128i const nine = _mm_set1_epi8(9);
    while (at + 16 <= s.size()) {
        __m128i bytes = _mm_loadu_si128(reinterpret_cast<__m128i const*>(s.data() + at));
        __m128i offset = _mm_sub_epi8(bytes, zero);
        __m128i digit = _mm_cmpeq_epi8(_mm_min_epu8(offset, nine), offset);
        if (int mask = _mm_movemask_epi8(digit) | _mm_movemask_epi8(bytes); mask != 0)
            return at + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
        at += 16;
    }
#endif
    while (at < s.size()) {
        auto byte = static_cast<unsigned char>(s[at]);
        if (byte >= 0x80 || ascii_digit(byte))
            return at;
        ++at;
    }
    return at;
}

// The next digit ("\d": any decimal digit) at or after `from`, at a character boundary.
std::size_t next_digit(std::string_view s, std::size_t from)
{
    for (std::size_t at = from; at < s.size();) {
        at = skip_plain_ascii(s, at);
        if (at >= s.size())
            break;
        auto byte = static_cast<unsigned char>(s[at]);
        if (byte < 0x80)
            return at; // an ASCII digit
        if ((byte & 0xC0) == 0x80) { // inside a character: go on to the next one
            ++at;
            continue;
        }
        std::size_t here = at;
        if (unicode_digit(text::decode_code_point(s, at)))
            return here;
    }
    return std::string_view::npos;
}

std::size_t next_byte(std::string_view s, char c, std::size_t from)
{
    return from >= s.size() ? std::string_view::npos : s.find(c, from);
}

// The first of several words at or after `from` in `haystack`, for `from` that never decreases:
// each word's last occurrence found is kept until the search passes it, so no stretch of the
// text is searched twice for the same word.
class NextWord {
public:
    NextWord(std::string_view haystack, std::span<std::string_view const> words)
        : m_haystack(haystack)
        , m_words(words)
    {
        m_found.fill(kUnknown);
    }

    std::size_t operator()(std::size_t from)
    {
        std::size_t best = std::string_view::npos;
        for (std::size_t i = 0; i < m_words.size(); ++i) {
            if (m_found[i] == kUnknown || (m_found[i] != std::string_view::npos && m_found[i] < from))
                m_found[i] = find_substring(m_haystack, m_words[i], from);
            best = std::min(best, m_found[i]);
        }
        return best;
    }

private:
    static constexpr std::size_t kUnknown = std::string_view::npos - 1;
    std::string_view m_haystack;
    std::span<std::string_view const> m_words;
    std::array<std::size_t, 8> m_found {};
};

constexpr std::string_view kAgendaTriggers[] = { "with", "for" };

// Whether blanks or tabs (at least `least` of them) and then an upper-case letter follow `at`:
// what comes after the keyword of a name pattern, so a keyword without it starts no match.
bool name_follows(std::string_view s, std::size_t at, std::size_t least)
{
    std::size_t spaces = 0;
    while (at < s.size()) {
        char32_t c = text::decode_code_point(s, at);
        if (!horizontal_space(c))
            return spaces >= least && text::is_uppercase(c);
        ++spaces;
    }
    return false;
}

bool phone_character(char32_t c)
{
    return ascii_digit(c) || c == '+' || c == '-' || c == '.' || c == '(' || c == ')' || text::is_white_space(c);
}

bool ip_character(char32_t c)
{
    return ascii_digit(c) || c == '.';
}

bool card_character(char32_t c)
{
    return ascii_digit(c) || c == '-' || c == ' ';
}

bool postcode_character(char32_t c)
{
    return ascii_digit(c) || (c >= 'A' && c <= 'Z') || text::is_white_space(c);
}

// The regions that hold at least `digits` ASCII digits and `marks` bytes `mark`: fewer cannot
// hold a match.
std::vector<Region> holding(std::vector<Region> regions, std::string_view s, std::size_t digits, char mark = 0,
    std::size_t marks = 0)
{
    std::erase_if(regions, [&](Region const& region) {
        std::size_t found_digits = 0, found_marks = 0;
        for (char c : s.substr(region.start, region.end - region.start)) {
            found_digits += (c >= '0' && c <= '9') ? 1 : 0;
            found_marks += c == mark ? 1 : 0;
        }
        return found_digits < digits || found_marks < marks;
    });
    return regions;
}

bool digit_or_space(char32_t c)
{
    return unicode_digit(c) || text::is_white_space(c);
}

// A NINO is two letters, then digits and white space holding six digits, then a letter: the
// stretch between the letters is a whole run of digits and white space (letters bound it), so
// only runs with six digits or more are searched, from two characters before to two after
// (the last letter and what its boundary looks at).
std::vector<Region> nino_regions(std::string_view s)
{
    std::vector<Region> regions;
    for (std::size_t at = next_digit(s, 0); at != std::string_view::npos;) {
        std::size_t start = at;
        while (start > 0) {
            std::size_t previous = previous_start(s, start);
            std::size_t next = previous;
            if (!digit_or_space(text::decode_code_point(s, next)))
                break;
            start = previous;
        }
        std::size_t end = at;
        std::size_t digits = 0;
        while (end < s.size()) {
            std::size_t next = end;
            char32_t c = text::decode_code_point(s, next);
            if (!digit_or_space(c))
                break;
            digits += unicode_digit(c) ? 1 : 0;
            end = next;
        }
        if (digits >= 6) {
            Region region { start, end };
            for (int k = 0; k < 2 && region.start > 0; ++k)
                region.start = previous_start(s, region.start);
            for (int k = 0; k < 2 && region.end < s.size(); ++k)
                text::decode_code_point(s, region.end);
            if (!regions.empty() && region.start < regions.back().end)
                regions.back().end = std::max(regions.back().end, region.end);
            else
                regions.push_back(region);
        }
        at = end < s.size() ? next_digit(s, end) : std::string_view::npos;
    }
    return regions;
}

}

std::vector<Region> match_regions(PatternId id, std::string_view s, std::string_view folded)
{
    switch (id) {
    case PatternId::UkNino:
        return nino_regions(s);
    case PatternId::UkSortCode:
        // Its digits may be any decimal digits; its two hyphens are ASCII.
        return holding(regions_around(s, [&](std::size_t from) { return next_digit(s, from); }, sort_code_character), s, 0,
            '-', 2);
    case PatternId::Phone:
        return holding(regions_around(s, [&](std::size_t from) { return next_digit(s, from); }, phone_character), s, 10);
    case PatternId::IpAddress:
        return holding(regions_around(s, [&](std::size_t from) { return next_digit(s, from); }, ip_character), s, 4, '.', 3);
    case PatternId::CreditCard:
        return holding(regions_around(s, [&](std::size_t from) { return next_digit(s, from); }, card_character), s, 13);
    case PatternId::UkPostcode:
        return holding(regions_around(s, [&](std::size_t from) { return next_digit(s, from); }, postcode_character), s, 2);
    case PatternId::CompanyName:
        return regions_around(s, NextWord(s, kCompanyWords), company_character);
    case PatternId::Email:
        return regions_around(s, [&](std::size_t from) { return next_byte(s, '@', from); }, email_character);
    case PatternId::LabelledName:
        return regions_around(s, [&](std::size_t from) {
            std::size_t at = next_byte(s, ':', from);
            while (at != std::string_view::npos && !name_follows(s, at + 1, 0))
                at = next_byte(s, ':', at + 1);
            return at;
        }, labelled_character);
    case PatternId::AgendaName:
        // Every keyword holds "with" or "for", letters that no other letter matches without case:
        // found in the fold, whose offsets are the text's unless it holds the two folding letters.
        if (folded.size() == s.size()) {
            NextWord words(folded, kAgendaTriggers);
            return regions_around(s, [&](std::size_t from) {
                std::size_t at = words(from);
                while (at != std::string_view::npos && !name_follows(s, at + (folded.substr(at, 4) == "with" ? 4 : 3), 1))
                    at = words(at + 1);
                return at;
            }, agenda_character);
        }
        break;
    default:
        break;
    }
    return { Region { 0, s.size() } };
}

bool has_region_rule(PatternId id)
{
    switch (id) {
    case PatternId::UkNino:
    case PatternId::UkSortCode:
    case PatternId::Phone:
    case PatternId::IpAddress:
    case PatternId::CreditCard:
    case PatternId::UkPostcode:
    case PatternId::CompanyName:
    case PatternId::Email:
    case PatternId::LabelledName:
    case PatternId::AgendaName:
        return true;
    default:
        return false;
    }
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

#include "pipeline/scrubber/patterns.hpp"

#include <algorithm>
#include <cstring>

#include <unicode/uchar.h>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "pipeline/scrubber/line_starts.hpp"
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

namespace {

inline unsigned char lower_ascii(unsigned char byte)
{
    return static_cast<unsigned>(byte - 'A') < 26u ? static_cast<unsigned char>(byte | 0x20) : byte;
}

bool word_here(std::string_view text, std::size_t at, std::string_view word, bool ignore_case)
{
    if (text.size() - at < word.size())
        return false;
    // The words are a few bytes long and most candidates differ in their first: compared here
    // rather than by a call.
    if (!ignore_case) {
        for (std::size_t i = 0; i < word.size(); ++i)
            if (text[at + i] != word[i])
                return false;
        return true;
    }
    for (std::size_t i = 0; i < word.size(); ++i)
        if (lower_ascii(static_cast<unsigned char>(text[at + i])) != static_cast<unsigned char>(word[i]))
            return false;
    return true;
}

bool any_word_here(std::string_view text, std::size_t at, std::span<std::string_view const> words, bool ignore_case)
{
    for (auto word : words)
        if (word_here(text, at, word, ignore_case))
            return true;
    return false;
}

}

namespace {

#if defined(__SSE2__)

// Candidates are the starts whose byte is one of the words' first bytes and whose next byte
// one of their second bytes (any, when a word has one byte), and so on for the third; each is
// then compared whole. Each scan returns the first word found, or npos with `at` where its
// blocks ended.
std::size_t scan_words_sse2(std::string_view text, WordFinder::Bytes const& bytes, std::span<std::string_view const> words,
    bool ignore_case, std::size_t& at)
{
    __m128i first[WordFinder::kMostBytes], second[WordFinder::kMostBytes], third[WordFinder::kMostBytes];
    for (std::size_t k = 0; k < bytes.first_count; ++k)
        first[k] = _mm_set1_epi8(bytes.firsts[k]);
    for (std::size_t k = 0; k < bytes.second_count; ++k)
        second[k] = _mm_set1_epi8(bytes.seconds[k]);
    for (std::size_t k = 0; k < bytes.third_count; ++k)
        third[k] = _mm_set1_epi8(bytes.thirds[k]);
    auto load = [&](std::size_t offset) {
        __m128i loaded = _mm_loadu_si128(reinterpret_cast<__m128i const*>(text.data() + offset));
        if (!ignore_case)
            return loaded;
        __m128i from_a = _mm_sub_epi8(loaded, _mm_set1_epi8('A'));
        __m128i upper = _mm_cmpeq_epi8(_mm_min_epu8(from_a, _mm_set1_epi8(25)), from_a);
        return _mm_or_si128(loaded, _mm_and_si128(upper, _mm_set1_epi8(0x20)));
    };
    auto any_of = [](__m128i block, __m128i const* set, std::size_t count) {
        __m128i hits = _mm_cmpeq_epi8(block, set[0]);
        for (std::size_t k = 1; k < count; ++k)
            hits = _mm_or_si128(hits, _mm_cmpeq_epi8(block, set[k]));
        return static_cast<unsigned>(_mm_movemask_epi8(hits));
    };
    // Sixteen starts at a time (the second and third bytes read one and two further on).
    for (; at + 18 <= text.size(); at += 16) {
        unsigned mask = any_of(load(at), first, bytes.first_count);
        if (mask != 0 && !bytes.any_second) {
            mask &= any_of(load(at + 1), second, bytes.second_count);
            if (mask != 0 && !bytes.any_third)
                mask &= any_of(load(at + 2), third, bytes.third_count);
        }
        for (; mask != 0; mask &= mask - 1) {
            std::size_t start = at + static_cast<std::size_t>(__builtin_ctz(mask));
            if (any_word_here(text, start, words, ignore_case))
                return start;
        }
    }
    return std::string_view::npos;
}

// The same, thirty-two starts at a time. Lambdas would not take the function's target, so
// its steps are functions of their own.
[[gnu::target("avx2")]] inline __m256i load_avx2(std::string_view text, std::size_t offset, bool ignore_case)
{
    __m256i loaded = _mm256_loadu_si256(reinterpret_cast<__m256i const*>(text.data() + offset));
    if (!ignore_case)
        return loaded;
    __m256i from_a = _mm256_sub_epi8(loaded, _mm256_set1_epi8('A'));
    __m256i upper = _mm256_cmpeq_epi8(_mm256_min_epu8(from_a, _mm256_set1_epi8(25)), from_a);
    return _mm256_or_si256(loaded, _mm256_and_si256(upper, _mm256_set1_epi8(0x20)));
}

// Sets of up to four bytes, the usual, are padded to four by repeating one and tested without a loop.
[[gnu::target("avx2")]] inline unsigned any_of_avx2(__m256i block, __m256i const* set, std::size_t count)
{
    __m256i hits = _mm256_cmpeq_epi8(block, set[0]);
    if (count <= 4) {
        hits = _mm256_or_si256(hits, _mm256_cmpeq_epi8(block, set[1]));
        hits = _mm256_or_si256(hits, _mm256_cmpeq_epi8(block, set[2]));
        hits = _mm256_or_si256(hits, _mm256_cmpeq_epi8(block, set[3]));
        return static_cast<unsigned>(_mm256_movemask_epi8(hits));
    }
    for (std::size_t k = 1; k < count; ++k)
        hits = _mm256_or_si256(hits, _mm256_cmpeq_epi8(block, set[k]));
    return static_cast<unsigned>(_mm256_movemask_epi8(hits));
}

[[gnu::target("avx2")]] inline void broadcast_avx2(std::array<char, WordFinder::kMostBytes> const& bytes, std::size_t count,
    __m256i* set)
{
    for (std::size_t k = 0; k < std::max<std::size_t>(count, 4); ++k)
        set[k] = _mm256_set1_epi8(bytes[std::min(k, count == 0 ? 0 : count - 1)]);
}

[[gnu::target("avx2")]] std::size_t scan_words_avx2(std::string_view text, WordFinder::Bytes const& bytes,
    std::span<std::string_view const> words, bool ignore_case, std::size_t& at)
{
    __m256i first[WordFinder::kMostBytes], second[WordFinder::kMostBytes], third[WordFinder::kMostBytes];
    broadcast_avx2(bytes.firsts, bytes.first_count, first);
    broadcast_avx2(bytes.seconds, bytes.second_count, second);
    broadcast_avx2(bytes.thirds, bytes.third_count, third);
    for (; at + 34 <= text.size(); at += 32) {
        unsigned mask = any_of_avx2(load_avx2(text, at, ignore_case), first, bytes.first_count);
        if (mask != 0 && !bytes.any_second) {
            mask &= any_of_avx2(load_avx2(text, at + 1, ignore_case), second, bytes.second_count);
            if (mask != 0 && !bytes.any_third)
                mask &= any_of_avx2(load_avx2(text, at + 2, ignore_case), third, bytes.third_count);
        }
        for (; mask != 0; mask &= mask - 1) {
            std::size_t start = at + static_cast<std::size_t>(__builtin_ctz(mask));
            if (any_word_here(text, start, words, ignore_case))
                return start;
        }
    }
    return std::string_view::npos;
}

#endif

}

WordFinder::WordFinder(std::span<std::string_view const> words, bool ignore_case)
    : m_words(words)
    , m_ignore_case(ignore_case)
{
    auto add = [this](std::array<char, kMostBytes>& set, std::size_t& count, char c) {
        for (std::size_t i = 0; i < count; ++i)
            if (set[i] == c)
                return;
        if (count == set.size())
            m_bytes.fits = false;
        else
            set[count++] = c;
    };
    auto& b = m_bytes;
    for (auto word : words) {
        add(b.firsts, b.first_count, word[0]);
        if (word.size() > 1)
            add(b.seconds, b.second_count, word[1]);
        else
            b.any_second = true;
        if (word.size() > 2)
            add(b.thirds, b.third_count, word[2]);
        else
            b.any_third = true;
    }
}

std::size_t WordFinder::find(std::string_view text, std::size_t from, platform::simd::Width width) const
{
    std::size_t at = from;
#if defined(__SSE2__)
    if (m_bytes.fits && !m_words.empty()) {
        std::size_t found = std::string_view::npos;
        if (width == platform::simd::Width::Avx2)
            found = scan_words_avx2(text, m_bytes, m_words, m_ignore_case, at);
        if (found == std::string_view::npos)
            found = scan_words_sse2(text, m_bytes, m_words, m_ignore_case, at);
        if (found != std::string_view::npos || at >= text.size())
            return found;
        // Fewer than eighteen starts are left: they are scanned in a copy padded with zeros,
        // which no word holds, so a word is found there exactly where the text holds it.
        char padded[48] = {};
        std::memcpy(padded, text.data() + at, text.size() - at);
        std::size_t in_padded = 0;
        found = scan_words_sse2(std::string_view(padded, sizeof padded), m_bytes, m_words, m_ignore_case, in_padded);
        return found == std::string_view::npos ? found : at + found;
    }
#else
    (void)width;
#endif
    for (; at < text.size(); ++at)
        if (any_word_here(text, at, m_words, m_ignore_case))
            return at;
    return std::string_view::npos;
}

std::size_t find_any_word(std::string_view text, std::span<std::string_view const> words, std::size_t from, bool ignore_case,
    platform::simd::Width width)
{
    return WordFinder(words, ignore_case).find(text, from, width);
}

bool may_match(PatternId id, std::string_view text)
{
    auto required = required_words(id);
    if (required.words.empty())
        return true;
    return find_any_word(text, required.words, 0, required.ignore_case) != std::string_view::npos;
}

namespace {

// The patterns whose words the census looks for, each with its bit.
constexpr PatternId kCensusPatterns[] = { PatternId::UkVat, PatternId::PoRef, PatternId::InternationalPhone };

}

WordCensus::WordCensus(std::string_view text)
{
    constexpr std::size_t kCount = std::size(kCensusPatterns);
    unsigned pending = (1u << kCount) - 1;
    // "+" alone would make every byte after it a candidate: looked for on its own.
    if (text.find('+') != std::string_view::npos)
        m_present |= 1u << 2;
    for (std::size_t from = 0; pending != 0;) {
        std::array<std::string_view, 16> words {};
        std::size_t count = 0;
        for (std::size_t k = 0; k < kCount; ++k) {
            if (!(pending >> k & 1))
                continue;
            for (auto word : required_words(kCensusPatterns[k]).words)
                if (word != "+")
                    words[count++] = word;
        }
        std::size_t found = find_any_word(text, std::span(words.data(), count), from);
        if (found == std::string_view::npos)
            break;
        for (std::size_t k = 0; k < kCount; ++k)
            if ((pending >> k & 1) && any_word_here(text, found, required_words(kCensusPatterns[k]).words, false)) {
                m_present |= 1u << k;
                pending &= ~(1u << k);
            }
        from = found + 1;
    }
}

bool WordCensus::may_hold(PatternId id) const
{
    for (std::size_t k = 0; k < std::size(kCensusPatterns); ++k)
        if (kCensusPatterns[k] == id)
            return m_present >> k & 1;
    return true;
}

bool WordCensus::counts(PatternId id)
{
    return std::find(std::begin(kCensusPatterns), std::end(kCensusPatterns), id) != std::end(kCensusPatterns);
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
    if (c < 0x80) // the blank is the one ASCII space separator
        return c == '\t' || c == ' ';
    return u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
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

bool title_character(char32_t c)
{
    return ascii_letter(c) || c == '.' || text::is_white_space(c);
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

bool greeting_character(char32_t c)
{
    return name_letter(c) || horizontal_space(c);
}

std::size_t previous_start(std::string_view s, std::size_t at)
{
    std::size_t start = at - 1;
    while (start > 0 && at - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
        --start;
    return start;
}

// A class of characters with its ASCII members in a table, so that the scans below test most
// characters without a call.
struct CharClass {
    bool (*test)(char32_t);
    std::array<bool, 128> ascii;

    bool operator()(char32_t c) const { return c < 0x80 ? ascii[c] : test(c); }
};

template<bool (*Test)(char32_t)>
CharClass const& char_class()
{
    static CharClass const instance = [] {
        CharClass made { Test, {} };
        for (char32_t c = 0; c < 0x80; ++c)
            made.ascii[c] = Test(c);
        return made;
    }();
    return instance;
}

// The end of the run of `allowed` characters from `at` on, with the one character after it.
std::size_t run_end(std::string_view s, std::size_t at, CharClass const& allowed)
{
    while (at < s.size()) {
        auto byte = static_cast<unsigned char>(s[at]);
        if (byte < 0x80) {
            ++at;
            if (!allowed.ascii[byte])
                break;
            continue;
        }
        bool const in = allowed(text::decode_code_point(s, at));
        if (!in)
            break;
    }
    return at;
}

// The maximal run of `allowed` characters around `at` (a character boundary), with the one
// character after it.
Region run_around(std::string_view s, std::size_t at, CharClass const& allowed)
{
    std::size_t start = at;
    while (start > 0) {
        auto byte = static_cast<unsigned char>(s[start - 1]);
        if (byte < 0x80) { // most characters: no decoding
            if (!allowed.ascii[byte])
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
    return Region { start, run_end(s, at, allowed) };
}

// Regions that begin at each trigger, for patterns whose every match begins with one, and run
// over `allowed` characters (with the one after them).
template<class Next>
std::vector<Region> regions_from(std::string_view s, Next next, CharClass const& allowed)
{
    std::vector<Region> regions;
    for (std::size_t at = next(0); at != std::string_view::npos && at < s.size();) {
        Region region { at, run_end(s, at, allowed) };
        if (!regions.empty() && region.start < regions.back().end)
            regions.back().end = std::max(regions.back().end, region.end);
        else
            regions.push_back(region);
        at = next(std::max(at + 1, region.end));
    }
    return regions;
}

// Regions around each trigger that `next` finds (the first at or after a position, npos when none).
template<class Next>
std::vector<Region> regions_around(std::string_view s, Next next, CharClass const& allowed)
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

}

DigitIndex::DigitIndex(std::string_view s)
{
    m_runs.reserve(32);
    for (std::size_t at = next_digit(s, 0); at != std::string_view::npos;) {
        std::size_t end = at + 1;
        if (static_cast<unsigned char>(s[at]) < 0x80) {
            while (end < s.size() && ascii_digit(static_cast<unsigned char>(s[end])))
                ++end;
            m_ascii += end - at;
            m_count += end - at;
        } else {
            text::decode_code_point(s, end = at);
            ++m_count;
        }
        m_runs.push_back(DigitRun { at, end, static_cast<unsigned char>(s[at]) < 0x80 });
        at = end < s.size() ? next_digit(s, end) : std::string_view::npos;
    }
}

namespace {

std::size_t next_byte(std::string_view s, char c, std::size_t from)
{
    return from >= s.size() ? std::string_view::npos : s.find(c, from);
}

// The first of several words at or after `from`, for `from` that never decreases: the last
// occurrence found is kept until the search passes it.
class NextWord {
public:
    NextWord(std::string_view haystack, WordFinder const& words)
        : m_haystack(haystack)
        , m_words(words)
    {
    }

    std::size_t operator()(std::size_t from)
    {
        if (!m_known || (m_found != std::string_view::npos && m_found < from)) {
            m_found = m_words.find(m_haystack, from);
            m_known = true;
        }
        return m_found;
    }

private:
    std::string_view m_haystack;
    WordFinder const& m_words;
    bool m_known = false;
    std::size_t m_found = std::string_view::npos;
};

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

// Where the blanks or tabs that end at `at` begin (`at` when there are none).
std::size_t blanks_start(std::string_view s, std::size_t at)
{
    while (at > 0) {
        std::size_t previous = previous_start(s, at);
        std::size_t next = previous;
        if (!horizontal_space(text::decode_code_point(s, next)))
            break;
        at = previous;
    }
    return at;
}

// The last words of the labelled pattern's keywords ("Client name", "Account holder", ...).
constexpr std::string_view kLabelledLastWords[] = { "client", "name", "candidate", "employee", "manager", "supervisor",
    "attendee", "participant", "applicant", "recipient", "addressee", "beneficiary", "insured", "holder" };

// Whether the text right before `end` is `word` (lower-case letters) in any case. For a letter,
// b | 0x20 is its lower case, and no other byte gives one; "s" may also be LONG S, which the
// pattern takes for it without case (no word holds "k", the other such letter).
bool word_ends_at(std::string_view s, std::size_t end, std::string_view word)
{
    for (std::size_t i = word.size(); i > 0; --i) {
        if (word[i - 1] == 's' && end >= 2 && s.substr(end - 2, 2) == "\u017F") {
            end -= 2;
            continue;
        }
        if (end == 0 || (static_cast<unsigned char>(s[end - 1]) | 0x20) != static_cast<unsigned char>(word[i - 1]))
            return false;
        --end;
    }
    return true;
}

// Where the next ":" of a labelled name at or after `from` is: a keyword and blanks or tabs
// before it, blanks or tabs and a capital after it. Most colons in mail ("Re:", "Note: The",
// "Sent: Monday") fail on the keyword, which is looked at before any search.
std::size_t next_labelled_colon(std::string_view s, std::size_t from)
{
    for (std::size_t colon = next_byte(s, ':', from); colon != std::string_view::npos; colon = next_byte(s, ':', colon + 1)) {
        if (!name_follows(s, colon + 1, 0))
            continue;
        std::size_t const end = blanks_start(s, colon);
        if (std::ranges::any_of(kLabelledLastWords, [&](std::string_view word) { return word_ends_at(s, end, word); }))
            return colon;
    }
    return std::string_view::npos;
}

// Where the next contact keyword at or after `from` begins: a contact name is the keyword, blanks
// or tabs, a ":" and a capitalised name, so each ":" before a capital is looked at, and the word
// right before it and its blanks. The keyword may end a longer word ("Recontact:"), as the
// pattern allows.
std::size_t next_contact(std::string_view s, std::size_t from)
{
    for (std::size_t colon = next_byte(s, ':', from); colon != std::string_view::npos; colon = next_byte(s, ':', colon + 1)) {
        if (!name_follows(s, colon + 1, 0))
            continue;
        std::size_t const end = blanks_start(s, colon);
        for (auto word : kContactWords) {
            if (end >= word.size() + from && word_here(s, end - word.size(), word, true))
                return end - word.size();
        }
    }
    return std::string_view::npos;
}

// Where the next "with" or "for" at or after `from` begins, in any ASCII case (their letters
// match no non-ASCII letter without case), or npos. Both are common words, so one scan tests
// sixteen starts at a time for both rather than a search per occurrence.
std::size_t next_with_or_for(std::string_view s, std::size_t from)
{
    // For a letter, b | 0x20 is its lower case, and no other byte gives a lower-case letter.
    auto lower_is = [&](std::size_t at, char letter) { return (static_cast<unsigned char>(s[at]) | 0x20) == letter; };
    auto here = [&](std::size_t at) {
        std::size_t const left = s.size() - at;
        return (left >= 4 && lower_is(at, 'w') && lower_is(at + 1, 'i') && lower_is(at + 2, 't') && lower_is(at + 3, 'h'))
            || (left >= 3 && lower_is(at, 'f') && lower_is(at + 1, 'o') && lower_is(at + 2, 'r'));
    };
    std::size_t at = from;
#if defined(__SSE2__)
    __m128i const case_bit = _mm_set1_epi8(0x20);
    auto lowered = [&](std::size_t offset) {
        return _mm_or_si128(_mm_loadu_si128(reinterpret_cast<__m128i const*>(s.data() + offset)), case_bit);
    };
    auto is = [](__m128i bytes, char letter) { return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(letter)); };
    for (; at + 19 <= s.size(); at += 16) {
        // Every block is tested whole: a test of the first letters alone would pass about every
        // other block of prose, a branch that the processor could not foretell.
        __m128i const first = lowered(at);
        __m128i const w = is(first, 'w'), f = is(first, 'f');
        __m128i const second = lowered(at + 1), third = lowered(at + 2);
        __m128i const with_at = _mm_and_si128(_mm_and_si128(w, is(second, 'i')),
            _mm_and_si128(is(third, 't'), is(lowered(at + 3), 'h')));
        __m128i const for_at = _mm_and_si128(_mm_and_si128(f, is(second, 'o')), is(third, 'r'));
        if (auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(with_at, for_at))); mask != 0)
            return at + static_cast<std::size_t>(__builtin_ctz(mask));
    }
#endif
    for (; at < s.size(); ++at)
        if (here(at))
            return at;
    return std::string_view::npos;
}

// Where the next agenda keyword's last word ("with", "for") begins at or after `from`, with the
// blanks or tabs and the upper-case letter that follow every keyword, or npos.
std::size_t next_agenda_keyword(std::string_view s, std::size_t from)
{
    for (std::size_t at = next_with_or_for(s, from); at != std::string_view::npos; at = next_with_or_for(s, at + 1)) {
        std::size_t const length = (static_cast<unsigned char>(s[at]) | 0x20) == 'w' ? 4 : 3;
        if (name_follows(s, at + length, 1))
            return at;
    }
    return std::string_view::npos;
}

constexpr std::string_view kGreetingWords[] = { "dear", "hi", "hello", "hey" };

// Whether the text at `at` begins with a greeting word (in any ASCII case: none holds "k" or
// "s"), blanks or tabs and an upper-case letter.
bool greeting_here(std::string_view s, std::size_t at)
{
    // Most lines begin with neither letter.
    if (at >= s.size() || ((static_cast<unsigned char>(s[at]) | 0x20) != 'd' && (static_cast<unsigned char>(s[at]) | 0x20) != 'h'))
        return false;
    return std::ranges::any_of(kGreetingWords,
        [&](std::string_view word) { return word_here(s, at, word, true) && name_follows(s, at + word.size(), 1); });
}

// Where the next greeting at or after `from` begins, or npos. The greeting pattern matches only
// at the start of a line, and for the engine only "\n" ends one, so only the line starts that
// begin with "d" or "h" in either case are looked at rather than the whole text searched.
std::size_t next_greeting(std::string_view s, std::size_t from)
{
    // "d" or "h" in either case: for a letter, b | 0x20 is its lower case, and no other byte gives one.
    constexpr LineLead kGreetingLead { 0x20, { 'd', 'h' }, { 0, 0 } };
    for (std::size_t at = next_line_start(s, from, kGreetingLead); at != std::string_view::npos;
         at = next_line_start(s, at + 1, kGreetingLead))
        if (greeting_here(s, at))
            return at;
    return std::string_view::npos;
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

bool digit_or_space(char32_t c)
{
    return unicode_digit(c) || text::is_white_space(c);
}

bool address_character(char32_t c)
{
    return ascii_letter(c) || ascii_digit(c) || c == '.' || text::is_white_space(c);
}

// An address starts with a run of at most five ASCII digits followed by white space and an
// upper-case ASCII letter ("12 Baker Street"), and is made only of ASCII letters and digits, full
// stops and white space: each such start is searched up to the end of that run (and the one
// character after it).
std::vector<Region> address_regions(std::string_view s, DigitIndex const& digits)
{
    auto const& allowed = char_class<address_character>();
    std::vector<Region> regions;
    for (auto const& run : digits.runs()) {
        if (!run.ascii || run.end - run.start > 5 || (!regions.empty() && run.start < regions.back().end))
            continue;
        std::size_t at = run.end;
        std::size_t spaces = 0;
        while (at < s.size()) {
            std::size_t next = at;
            if (!text::is_white_space(text::decode_code_point(s, next)))
                break;
            at = next;
            ++spaces;
        }
        if (spaces == 0 || at >= s.size() || s[at] < 'A' || s[at] > 'Z')
            continue;
        regions.push_back(Region { run.start, run_end(s, run.start, allowed) });
    }
    return regions;
}

}

namespace {

// The patterns whose regions are found from digits, in the order the scrub runs their passes:
// the regions found for one serve the later ones too (DigitIndex keeps them).
enum DigitPattern : unsigned {
    kNino,
    kSsn,
    kCard,
    kPhone,
    kIp,
    kPostcode,
    kSortCode,
    kDigitPatterns,
};

using DigitPatternSet = unsigned;

constexpr PatternId kDigitPatternIds[kDigitPatterns] = { PatternId::UkNino, PatternId::Ssn, PatternId::CreditCard,
    PatternId::Phone, PatternId::IpAddress, PatternId::UkPostcode, PatternId::UkSortCode };

// An SSN is ASCII digits and hyphens: its regions are those of the sort code's wider class.
bool (*const kDigitPatternCharacters[kDigitPatterns])(char32_t) = { digit_or_space, sort_code_character, card_character,
    phone_character, ip_character, postcode_character, sort_code_character };

// The one kind of ASCII character besides digits that a pattern's regions must hold enough of.
enum class Mark {
    None,
    Dot,
    Hyphen,
    Capital, // "A" to "Z"
};

// What a match needs: in the whole text, ASCII digits and decimal digits; in its region, ASCII
// digits and a number of one mark (a NINO's six digits are counted in its run).
struct DigitNeeds {
    std::size_t text_ascii_digits = 0;
    std::size_t text_digits = 0;
    std::size_t ascii_digits = 0;
    Mark mark = Mark::None;
    std::size_t marks = 0;
};

constexpr DigitNeeds kDigitNeeds[kDigitPatterns] = {
    { 0, 6, 0, Mark::None, 0 },       // NINO
    { 9, 9, 9, Mark::Hyphen, 2 },     // SSN: "123-45-6789"
    { 13, 13, 13, Mark::None, 0 },    // card
    { 10, 10, 10, Mark::None, 0 },    // phone
    { 4, 4, 4, Mark::Dot, 3 },        // IP address
    { 2, 2, 2, Mark::Capital, 3 },    // postcode: "SW1A 1AA" has a letter before its digits and two after
    { 0, 6, 0, Mark::Hyphen, 2 },     // sort code
};

DigitPatternSet pattern_set_of(char32_t c)
{
    DigitPatternSet set = 0;
    for (unsigned p = 0; p < kDigitPatterns; ++p)
        if (kDigitPatternCharacters[p](c))
            set |= 1u << p;
    return set;
}

std::array<DigitPatternSet, 128> const& ascii_pattern_sets()
{
    static auto const sets = [] {
        std::array<DigitPatternSet, 128> made {};
        for (char32_t c = 0; c < 0x80; ++c)
            made[c] = pattern_set_of(c);
        return made;
    }();
    return sets;
}

// Counts over a stretch; a plain aggregate, so the per-pattern arrays below cost nothing to declare.
struct Tally {
    std::uint32_t ascii_digits;
    std::uint32_t digits;
    std::uint32_t dots;
    std::uint32_t hyphens;
    std::uint32_t capitals;

    void add(char32_t c)
    {
        if (c < 0x80) {
            bool digit = ascii_digit(c);
            ascii_digits += digit ? 1 : 0;
            digits += digit ? 1 : 0;
            dots += c == '.' ? 1 : 0;
            hyphens += c == '-' ? 1 : 0;
            capitals += c >= 'A' && c <= 'Z' ? 1 : 0;
        } else {
            digits += unicode_digit(c) ? 1 : 0;
        }
    }

    Tally operator+(Tally const& other) const
    {
        return { ascii_digits + other.ascii_digits, digits + other.digits, dots + other.dots, hyphens + other.hyphens,
            capitals + other.capitals };
    }

    bool meets(DigitNeeds const& needs) const
    {
        std::size_t marks = 0;
        switch (needs.mark) {
        case Mark::None: break;
        case Mark::Dot: marks = dots; break;
        case Mark::Hyphen: marks = hyphens; break;
        case Mark::Capital: marks = capitals; break;
        }
        return ascii_digits >= needs.ascii_digits && marks >= needs.marks;
    }
};

using DigitRegions = std::array<std::vector<Region>, kDigitPatterns>;

// Calls `visit(p)` for each pattern of the set, in order.
template<class Visit>
void for_each_pattern(DigitPatternSet set, Visit&& visit)
{
    for (; set != 0; set &= set - 1)
        visit(static_cast<unsigned>(__builtin_ctz(set)));
}

// Adds a region after the others, joined to the last one when they overlap (NINO regions are
// widened and may).
void append_joined(Region region, std::vector<Region>& regions)
{
    if (!regions.empty() && region.start < regions.back().end)
        regions.back().end = std::max(regions.back().end, region.end);
    else
        regions.push_back(region);
}

// A NINO region: the run of digits and white space `around`, widened by two characters on each
// side, joined to the last region when they overlap.
void add_nino_region(std::string_view s, Region around, std::vector<Region>& regions)
{
    for (int k = 0; k < 2 && around.start > 0; ++k)
        around.start = previous_start(s, around.start);
    for (int k = 0; k < 2 && around.end < s.size(); ++k)
        text::decode_code_point(s, around.end);
    append_joined(around, regions);
}

// The patterns a run of `length` ASCII digits on its own holds enough for: those that need no
// mark and no more digits (a NINO counts any digits, and so is left to its own rule).
constexpr DigitPatternSet alone_meets(std::size_t length)
{
    DigitPatternSet set = 0;
    for (unsigned p = kNino + 1; p < kDigitPatterns; ++p)
        if (kDigitNeeds[p].marks == 0 && length >= kDigitNeeds[p].ascii_digits)
            set |= 1u << p;
    return set;
}

// The fewest digits any of those patterns is met by: most runs are shorter.
constexpr std::size_t kFewestAloneDigits = [] {
    std::size_t length = 0;
    while (alone_meets(length) == 0)
        ++length;
    return length;
}();

// The regions of the patterns in `alone`, which take neither the character before the ASCII run
// nor the one after it: the run itself, with that one after (a NINO's has no character after).
void add_alone_regions(std::string_view s, DigitRun const& run, DigitPatternSet alone,
    std::array<std::size_t, kDigitPatterns>& covered, DigitRegions& out)
{
    if (!alone)
        return;
    std::size_t const end = run.end == s.size() ? run.end : run.end + 1;
    for_each_pattern(alone, [&](unsigned p) { covered[p] = p == kNino ? run.end : end; });
    std::size_t const length = run.end - run.start;
    if ((alone >> kNino & 1) && length >= 6)
        add_nino_region(s, Region { run.start, run.end }, out[kNino]);
    if (length < kFewestAloneDigits)
        return;
    for_each_pattern(alone & alone_meets(length), [&](unsigned p) { out[p].push_back(Region { run.start, end }); });
}

// The regions of the seven patterns built on digits, found in one walk out from each digit run
// instead of one per pattern. Each pattern keeps its own rule: a region is the maximal run of its
// characters around a digit that no earlier region of its own holds, with the one character after
// it, kept when it holds enough digits and marks; a NINO region is a run of digits and white space
// holding six digits, widened by two characters on each side, overlapping ones joined.
// Only the patterns in `wanted` are walked for.
// `runs`: the digit runs to walk from, those of the whole text unless only some stretch is
// being found again (a region is then found from the first run of it that the stretch holds).
DigitRegions digit_regions(std::string_view s, DigitIndex const& digits, DigitPatternSet wanted, std::span<DigitRun const> runs)
{
    DigitRegions out;
    auto const& ascii_sets = ascii_pattern_sets();
    auto set_at = [&](std::size_t at, std::size_t& next) {
        auto byte = static_cast<unsigned char>(s[at]);
        if (byte < 0x80) {
            next = at + 1;
            return std::pair { ascii_sets[byte], char32_t { byte } };
        }
        next = at;
        char32_t c = text::decode_code_point(s, next);
        return std::pair { pattern_set_of(c), c };
    };
    // Too few digits in the whole text: no region of that pattern can hold a match.
    for (unsigned p = 0; p < kDigitPatterns; ++p)
        if (digits.ascii_count() < kDigitNeeds[p].text_ascii_digits || digits.count() < kDigitNeeds[p].text_digits)
            wanted &= ~(1u << p);
    std::array<std::size_t, kDigitPatterns> covered {}; // where the next trigger may be, per pattern
    for (auto const& run : runs) {
        // Computed without a branch per pattern: which would be taken is anyone's guess. A
        // region never ends inside a digit run (every pattern takes ASCII digits, and a run of
        // other digits is one character), so a run is either covered or not.
        DigitPatternSet active = 0;
        for (unsigned p = 0; p < kDigitPatterns; ++p)
            active |= DigitPatternSet { covered[p] <= run.start } << p;
        active &= wanted;
        if (!active)
            continue;
        // Most numbers stand alone: a pattern that takes neither the character before the run
        // nor the one after it has the run itself (with that one after) as its region, and
        // needs no walk.
        if (run.ascii) {
            auto takes = [&](std::size_t at) {
                auto byte = static_cast<unsigned char>(s[at]);
                return byte < 0x80 ? ascii_sets[byte] : ~DigitPatternSet { 0 };
            };
            DigitPatternSet const back = run.start == 0 ? active : active & ~takes(run.start - 1);
            DigitPatternSet const forth = run.end == s.size() ? active : active & ~takes(run.end);
            DigitPatternSet const alone = back & forth;
            add_alone_regions(s, run, alone, covered, out);
            active &= ~alone;
            if (!active)
                continue;
        }
        // Written for every active pattern before being read.
        std::size_t start[kDigitPatterns], end[kDigitPatterns], run_end[kDigitPatterns];
        Tally before[kDigitPatterns], after[kDigitPatterns];
        // Backwards from the run while any other active pattern still takes the characters.
        DigitPatternSet alive = active;
        Tally tally {};
        std::size_t at = run.start;
        while (alive && at > 0) {
            std::size_t previous = previous_start(s, at);
            std::size_t next;
            auto [set, c] = set_at(previous, next);
            for_each_pattern(alive & ~set, [&](unsigned p) {
                start[p] = at;
                before[p] = tally;
            });
            alive &= set;
            tally.add(c);
            at = previous;
        }
        for_each_pattern(alive, [&](unsigned p) {
            start[p] = at;
            before[p] = tally;
        });
        // Forwards from the run, the digits themselves included.
        alive = active;
        tally = {};
        at = run.start;
        auto next_run = digits.runs().begin() + (&run - digits.runs().data());
        while (alive && at < s.size()) {
            // Every pattern takes ASCII digits: a run of them is passed over whole.
            if (next_run != digits.runs().end() && next_run->start == at && next_run->ascii) {
                auto const length = static_cast<std::uint32_t>(next_run->end - next_run->start);
                tally.ascii_digits += length;
                tally.digits += length;
                at = next_run->end;
                ++next_run;
                continue;
            }
            while (next_run != digits.runs().end() && next_run->start < at)
                ++next_run;
            std::size_t next;
            auto [set, c] = set_at(at, next);
            for_each_pattern(alive & ~set, [&](unsigned p) {
                run_end[p] = at;
                end[p] = next; // the character after the run
                after[p] = tally;
            });
            alive &= set;
            tally.add(c);
            at = next;
        }
        for_each_pattern(alive, [&](unsigned p) {
            run_end[p] = at;
            end[p] = at;
            after[p] = tally;
        });
        for_each_pattern(active, [&](unsigned p) {
            auto& regions = out[p];
            if (p == kNino) {
                covered[p] = run_end[p];
                if (after[p].digits >= 6)
                    add_nino_region(s, Region { start[p], run_end[p] }, regions);
                return;
            }
            covered[p] = end[p];
            // Regions of one pattern never overlap: the next begins after the character that
            // ended this one, which the pattern does not take.
            if ((before[p] + after[p]).meets(kDigitNeeds[p]))
                regions.push_back(Region { start[p], end[p] });
        });
    }
    return out;
}

}

namespace {

// Where a position outside every span moves to; asked in increasing order by each walk below.
class Mover {
public:
    Mover(std::span<platform::regex::Span const> spans, std::size_t replacement_size)
        : m_spans(spans)
        , m_size(static_cast<std::ptrdiff_t>(replacement_size))
    {
    }

    std::size_t operator()(std::size_t at)
    {
        while (m_next < m_spans.size() && m_spans[m_next].start < at) {
            m_delta += m_size - static_cast<std::ptrdiff_t>(m_spans[m_next].end - m_spans[m_next].start);
            ++m_next;
        }
        return static_cast<std::size_t>(static_cast<std::ptrdiff_t>(at) + m_delta);
    }

private:
    std::span<platform::regex::Span const> m_spans;
    std::ptrdiff_t m_size;
    std::ptrdiff_t m_delta = 0;
    std::size_t m_next = 0;
};


// How far a position after every span moves.
std::ptrdiff_t total_shift(std::span<platform::regex::Span const> spans, std::size_t replacement_size)
{
    auto shift = std::ptrdiff_t { 0 };
    for (auto const& span : spans)
        shift += static_cast<std::ptrdiff_t>(replacement_size) - static_cast<std::ptrdiff_t>(span.end - span.start);
    return shift;
}

std::size_t shifted(std::size_t at, std::ptrdiff_t shift)
{
    return static_cast<std::size_t>(static_cast<std::ptrdiff_t>(at) + shift);
}

// Keeps the stretches to find again few, in order and apart, as refresh_regions would join them:
// otherwise those of a pattern whose pass is over would pile up, each moved by every later pass.
// `stale` is two lists in order, the first `sorted` stretches and the rest; moving keeps the order.
void join_stretches(std::vector<Region>& stale, std::size_t sorted)
{
    auto const by_start = [](Region const& a, Region const& b) { return a.start < b.start; };
    if (sorted > 0 && sorted < stale.size())
        std::inplace_merge(stale.begin(), stale.begin() + static_cast<std::ptrdiff_t>(sorted), stale.end(), by_start);
    std::size_t kept = 0;
    for (auto const& stretch : stale) {
        if (kept > 0 && stretch.start <= stale[kept - 1].end)
            stale[kept - 1].end = std::max(stale[kept - 1].end, stretch.end);
        else
            stale[kept++] = stretch;
    }
    stale.resize(kept);
}

}

void DigitIndex::replace_runs(std::span<platform::regex::Span const> spans, std::size_t replacement_size)
{
    // Runs that end before the first span stay as they are and those that begin after the last
    // one only move: just the runs between are cut.
    auto const first = std::partition_point(m_runs.begin(), m_runs.end(),
        [&](DigitRun const& run) { return run.end <= spans.front().start; });
    auto const last = std::partition_point(first, m_runs.end(),
        [&](DigitRun const& run) { return run.start < spans.back().end; });
    Mover moved(spans, replacement_size);
    auto& cut = m_spare_runs;
    cut.clear();
    std::size_t next_span = 0;
    for (auto run = first; run != last; ++run) {
        m_count -= run->ascii ? run->end - run->start : 1;
        m_ascii -= run->ascii ? run->end - run->start : 0;
        std::size_t start = run->start;
        while (start < run->end) {
            while (next_span < spans.size() && spans[next_span].end <= start)
                ++next_span;
            std::size_t end = run->end;
            if (next_span < spans.size() && spans[next_span].start < end) {
                if (spans[next_span].start <= start) {
                    start = std::min(run->end, spans[next_span].end); // this stretch was replaced
                    continue;
                }
                end = spans[next_span].start;
            }
            std::size_t const to = moved(start);
            cut.push_back(DigitRun { to, to + (end - start), run->ascii });
            m_count += run->ascii ? end - start : 1;
            m_ascii += run->ascii ? end - start : 0;
            start = end;
        }
    }
    auto const shift = total_shift(spans, replacement_size);
    for (auto run = last; run != m_runs.end(); ++run) {
        run->start = shifted(run->start, shift);
        run->end = shifted(run->end, shift);
    }
    auto const at = first - m_runs.begin();
    if (cut.size() == static_cast<std::size_t>(last - first)) {
        std::copy(cut.begin(), cut.end(), first);
        return;
    }
    m_runs.erase(first, last);
    m_runs.insert(m_runs.begin() + at, cut.begin(), cut.end());
}

void DigitIndex::replace_spans(std::span<platform::regex::Span const> spans, std::size_t replacement_size)
{
    if (spans.empty())
        return;
    replace_runs(spans, replacement_size);
    auto const shift = total_shift(spans, replacement_size);
    // A stretch of the old text, in the new one: a placeholder it reaches into is taken whole.
    auto moved_stretch = [&](Region stretch) {
        auto position = [&](std::size_t at, bool inside_to_end) {
            auto delta = std::ptrdiff_t { 0 };
            auto const size = static_cast<std::ptrdiff_t>(replacement_size);
            for (auto const& span : spans) {
                if (span.start >= at)
                    break;
                auto const new_start = static_cast<std::ptrdiff_t>(span.start) + delta;
                if (at < span.end)
                    return static_cast<std::size_t>(inside_to_end ? new_start + size : new_start);
                delta += size - static_cast<std::ptrdiff_t>(span.end - span.start);
            }
            return static_cast<std::size_t>(static_cast<std::ptrdiff_t>(at) + delta);
        };
        return Region { position(stretch.start, false), position(stretch.end, true) };
    };
    for (std::size_t p = 0; p < m_regions.regions.size(); ++p) {
        if (!(m_regions.found >> p & 1))
            continue;
        auto& stale = m_regions.stale[p];
        for (auto& stretch : stale)
            stretch = moved_stretch(stretch);
        std::size_t const moved_stale = stale.size();
        // A region within four bytes of a replaced span may have changed: it is found again
        // where it was. The others stay what they were, moved along.
        // Those ending four bytes before the first span stay where they are, and those beginning
        // four bytes after the last one all move by the same.
        auto& regions = m_regions.regions[p];
        auto const first = std::partition_point(regions.begin(), regions.end(),
            [&](Region const& region) { return region.end + 4 <= spans.front().start; });
        auto const last = std::partition_point(first, regions.end(),
            [&](Region const& region) { return region.start < spans.back().end + 4; });
        Mover moved_region(spans, replacement_size);
        auto kept = first;
        std::size_t next_span = 0; // the first span that may be near this region or a later one
        for (auto region = first; region != last; ++region) {
            while (next_span < spans.size() && spans[next_span].end + 4 <= region->start)
                ++next_span;
            if (next_span < spans.size() && spans[next_span].start < region->end + 4) {
                stale.push_back(moved_stretch(*region));
                continue;
            }
            *kept++ = Region { moved_region(region->start), moved_region(region->end) };
        }
        kept = std::transform(last, regions.end(), kept,
            [&](Region const& region) { return Region { shifted(region.start, shift), shifted(region.end, shift) }; });
        regions.erase(kept, regions.end());
        join_stretches(stale, moved_stale);
    }
}

namespace {

// The regions of pattern `p` found again within the stretches where they may have changed, put
// among those that stayed. No region changes or arises elsewhere: a placeholder holds no digit
// and its brackets belong to no pattern's characters, so it only ever cuts a run of them short.
void refresh_regions(std::string_view s, DigitIndex const& digits, unsigned p, std::vector<Region>& regions,
    std::vector<Region>& stale)
{
    std::sort(stale.begin(), stale.end(), [](Region const& a, Region const& b) { return a.start < b.start; });
    std::vector<Region> found;
    auto const runs = digits.runs();
    for (std::size_t i = 0; i < stale.size();) {
        Region stretch = stale[i];
        for (++i; i < stale.size() && stale[i].start <= stretch.end; ++i)
            stretch.end = std::max(stretch.end, stale[i].end);
        auto first = std::lower_bound(runs.begin(), runs.end(), stretch.start,
            [](DigitRun const& run, std::size_t at) { return run.start < at; });
        auto last = std::lower_bound(first, runs.end(), stretch.end, [](DigitRun const& run, std::size_t at) { return run.start < at; });
        if (first == last)
            continue;
        auto again = digit_regions(s, digits, 1u << p, std::span(first, last));
        found.insert(found.end(), again[p].begin(), again[p].end());
    }
    stale.clear();
    if (found.empty())
        return;
    std::vector<Region> merged;
    merged.reserve(regions.size() + found.size());
    std::merge(regions.begin(), regions.end(), found.begin(), found.end(), std::back_inserter(merged),
        [](Region const& a, Region const& b) { return a.start < b.start; });
    // NINO regions may meet their neighbours, and are joined as when all are found at once.
    regions.clear();
    for (auto const& region : merged) {
        if (p == kNino)
            append_joined(region, regions);
        else
            regions.push_back(region);
    }
}

}

bool needs_digits(PatternId id)
{
    switch (id) {
    case PatternId::UkNino:
    case PatternId::Ssn:
    case PatternId::UkSortCode:
    case PatternId::Phone:
    case PatternId::IpAddress:
    case PatternId::CreditCard:
    case PatternId::UkPostcode:
    case PatternId::Address:
        return true;
    default:
        return false;
    }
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
    storage.clear();
    switch (id) {
    case PatternId::UkNino:
    case PatternId::Ssn:
    case PatternId::UkSortCode:
    case PatternId::Phone:
    case PatternId::IpAddress:
    case PatternId::CreditCard:
    case PatternId::UkPostcode: {
        auto p = static_cast<unsigned>(std::find(std::begin(kDigitPatternIds), std::end(kDigitPatternIds), id) - std::begin(kDigitPatternIds));
        auto& cache = digits->m_regions;
        if (!(cache.found >> p & 1)) {
            // This pattern and those whose passes follow it.
            DigitPatternSet const wanted = ((1u << kDigitPatterns) - 1) & ~((1u << p) - 1) & ~cache.found;
            auto found = digit_regions(s, *digits, wanted, digits->runs());
            for (unsigned k = 0; k < kDigitPatterns; ++k) {
                if (wanted >> k & 1) {
                    cache.regions[k] = std::move(found[k]);
                    cache.stale[k].clear();
                }
            }
            cache.found |= wanted;
        } else if (!cache.stale[p].empty()) {
            refresh_regions(s, *digits, p, cache.regions[p], cache.stale[p]);
        }
        // Too few digits left (after replacements) for a match: none.
        if (digits->ascii_count() < kDigitNeeds[p].text_ascii_digits || digits->count() < kDigitNeeds[p].text_digits)
            return storage;
        return cache.regions[p];
    }
    case PatternId::Address:
        return storage = address_regions(s, *digits);
    case PatternId::Title: {
        static WordFinder const titles(kTitleWords);
        return storage = regions_from(s, NextWord(s, titles), char_class<title_character>());
    }
    case PatternId::ContactName:
        return storage = regions_from(s, [&](std::size_t from) { return next_contact(s, from); }, char_class<labelled_character>());
    case PatternId::CompanyName: {
        static WordFinder const companies(kCompanyWords);
        return storage = regions_around(s, NextWord(s, companies), char_class<company_character>());
    }
    case PatternId::Email:
        return storage = regions_around(s, [&](std::size_t from) { return next_byte(s, '@', from); }, char_class<email_character>());
    case PatternId::LabelledName:
        return storage = regions_around(s, [&](std::size_t from) { return next_labelled_colon(s, from); }, char_class<labelled_character>());
    case PatternId::GreetingName:
        return storage = regions_from(s, [&](std::size_t from) { return next_greeting(s, from); }, char_class<greeting_character>());
    case PatternId::AgendaName:
        return storage = regions_around(s, [&](std::size_t from) { return next_agenda_keyword(s, from); }, char_class<agenda_character>());
    default:
        break;
    }
    storage.push_back(Region { 0, s.size() });
    return storage;
}

bool has_region_rule(PatternId id)
{
    switch (id) {
    case PatternId::UkNino:
    case PatternId::Ssn:
    case PatternId::UkSortCode:
    case PatternId::Phone:
    case PatternId::IpAddress:
    case PatternId::CreditCard:
    case PatternId::UkPostcode:
    case PatternId::Address:
    case PatternId::Title:
    case PatternId::ContactName:
    case PatternId::CompanyName:
    case PatternId::Email:
    case PatternId::LabelledName:
    case PatternId::AgendaName:
    case PatternId::GreetingName:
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

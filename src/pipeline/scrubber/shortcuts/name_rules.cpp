// The shortcuts of the word and name patterns. They serve the catalogue's rows for the title,
// contact name, company name, labelled name, agenda name and greeting name patterns, whose region
// rules are found from their keywords, and the sign-off name row, whose finder matches as its
// pattern does.

#include "pipeline/scrubber/shortcuts/shortcuts.hpp"

#include "pipeline/scrubber/shortcuts/scan.hpp"

#include "pipeline/scrubber/line_starts.hpp"
#include "pipeline/scrubber/shortcuts/word_finder.hpp"

namespace pipeline::scrubber::shortcuts {

namespace {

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

}

std::vector<Region> const& title_regions(std::string_view s, DigitIndex const*, std::vector<Region>& storage)
{
    static WordFinder const titles(kTitleWords);
    return storage = regions_from(s, NextWord(s, titles), char_class<title_character>());
}

std::vector<Region> const& contact_regions(std::string_view s, DigitIndex const*, std::vector<Region>& storage)
{
    return storage = regions_from(s, [&](std::size_t from) { return next_contact(s, from); }, char_class<labelled_character>());
}

std::vector<Region> const& company_regions(std::string_view s, DigitIndex const*, std::vector<Region>& storage)
{
    static WordFinder const companies(kCompanyWords);
    return storage = regions_around(s, NextWord(s, companies), char_class<company_character>());
}

std::vector<Region> const& labelled_regions(std::string_view s, DigitIndex const*, std::vector<Region>& storage)
{
    return storage = regions_around(s, [&](std::size_t from) { return next_labelled_colon(s, from); },
               char_class<labelled_character>());
}

std::vector<Region> const& greeting_regions(std::string_view s, DigitIndex const*, std::vector<Region>& storage)
{
    return storage = regions_from(s, [&](std::size_t from) { return next_greeting(s, from); }, char_class<greeting_character>());
}

std::vector<Region> const& agenda_regions(std::string_view s, DigitIndex const*, std::vector<Region>& storage)
{
    return storage = regions_around(s, [&](std::size_t from) { return next_agenda_keyword(s, from); },
               char_class<agenda_character>());
}

namespace {

bool is_ascii_upper(char c)
{
    return c >= 'A' && c <= 'Z';
}

bool is_ascii_lower(char c)
{
    return c >= 'a' && c <= 'z';
}

// The end of the word "[A-Z][a-z]+" at `at`, or npos.
std::size_t capitalised_word_end(std::string_view text, std::size_t at)
{
    if (at + 1 >= text.size() || !is_ascii_upper(text[at]) || !is_ascii_lower(text[at + 1]))
        return std::string_view::npos;
    at += 2;
    while (at < text.size() && is_ascii_lower(text[at]))
        ++at;
    return at;
}

// The end of the run of White_Space characters from `at`.
std::size_t white_space_end(std::string_view text, std::size_t at)
{
    while (at < text.size()) {
        auto byte = static_cast<unsigned char>(text[at]);
        if (byte < 0x80) {
            if (!platform::text::is_white_space(byte))
                break;
            ++at;
            continue;
        }
        std::size_t next = at;
        if (!platform::text::is_white_space(platform::text::decode_code_point(text, next)))
            break;
        at = next;
    }
    return at;
}

// Where the sign-off match that begins at the line start `at` ends, or npos. The greedy runs
// take as many capitalised words spaced by white space as follow each other, then give back
// whole words until the white space after the last word kept reaches a line end ("$": before a
// "\n", or the very end), taking as much of that space as they can. Nothing else is given back:
// a shorter word or space run is followed by a character that neither a word, a space nor a line
// end can take. So the match ends for the last word (of at least two) after which there is such
// a line end.
std::size_t signoff_end(std::string_view text, std::size_t at)
{
    std::size_t word_end = capitalised_word_end(text, at);
    std::size_t end = std::string_view::npos;
    for (std::size_t words = 1; word_end != std::string_view::npos; ++words) {
        std::size_t space_end = white_space_end(text, word_end);
        if (words >= 2) {
            if (space_end == text.size()) {
                end = space_end;
            } else {
                for (std::size_t p = space_end; p-- > word_end;) {
                    if (text[p] == '\n') {
                        end = p;
                        break;
                    }
                }
            }
        }
        word_end = space_end > word_end ? capitalised_word_end(text, space_end) : std::string_view::npos;
    }
    return end;
}

}

std::optional<platform::regex::Span> find_signoff_name(std::string_view text, std::size_t from)
{
    // "^" under "(?m)", and a match begins with an upper-case ASCII letter: only such line starts.
    constexpr LineLead kUpperCase { 0, { 'A', 'A' }, { 'Z' - 'A', 'Z' - 'A' } };
    for (std::size_t at = next_line_start(text, from, kUpperCase); at != std::string_view::npos;
         at = next_line_start(text, at + 1, kUpperCase)) {
        std::size_t end = signoff_end(text, at);
        if (end != std::string_view::npos)
            return platform::regex::Span { at, end };
    }
    return std::nullopt;
}

}

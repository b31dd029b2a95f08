#include "pipeline/scrubber/names.hpp"
#include "pipeline/scrubber/name_search.hpp"

#include <algorithm>
#include <bit>

#include <cstring>

#include <unicode/uchar.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/expected.hpp"
#include "platform/text.hpp"

namespace pipeline::scrubber {

namespace text = platform::text;
using namespace name_search;

constexpr std::array<std::string_view, 61> kNameStopWords = {
    "info", "help", "support", "admin", "contact", "sales", "team", "will", "mark", "may", "don",
    "grace", "joy", "hope", "faith", "the", "and", "for", "not", "you", "all", "can", "had", "her",
    "was", "one", "our", "out", "are", "has", "his", "how", "man", "new", "now", "old", "see", "way",
    "who", "did", "get", "let", "say", "she", "too", "use", "noreply", "newsletter", "reply",
    "notifications", "billing", "service", "mailer", "daemon", "hello", "mail", "list", "news", "test",
    "user", "office"
};

namespace {

bool is_alphanumeric(char32_t code_point)
{
    if (code_point < 0x80) // as text::is_alphabetic and text::is_numeric answer for ASCII
        return (code_point >= '0' && code_point <= '9') || ((code_point | 0x20) >= 'a' && (code_point | 0x20) <= 'z');
    return text::is_alphabetic(code_point) || text::is_numeric(code_point);
}

// The word without its leading and trailing characters that are neither letters nor numbers.
std::string_view trim_non_alphanumeric(std::string_view word)
{
    std::size_t start = word.size();
    std::size_t end = 0;
    for (std::size_t at = 0; at < word.size();) {
        std::size_t here = at;
        char32_t code_point = static_cast<unsigned char>(word[at]);
        if (code_point < 0x80)
            ++at;
        else
            code_point = text::decode_code_point(word, at);
        if (is_alphanumeric(code_point)) {
            start = std::min(start, here);
            end = at;
        }
    }
    if (start >= end)
        return {};
    return word.substr(start, end - start);
}

// Calls `visit` with each word of text::split_words(text), in order, without making the list.
template<class Visit>
void for_each_word(std::string_view text, Visit&& visit)
{
    std::size_t word_start = std::string_view::npos;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t const here = at;
        char32_t code_point = static_cast<unsigned char>(text[at]);
        bool space;
        if (code_point < 0x80) { // as text::is_white_space answers for ASCII
            ++at;
            space = code_point == ' ' || (code_point >= '\t' && code_point <= '\r');
        } else {
            space = text::is_white_space(text::decode_code_point(text, at));
        }
        if (space) {
            if (word_start != std::string_view::npos)
                visit(text.substr(word_start, here - word_start));
            word_start = std::string_view::npos;
        } else if (word_start == std::string_view::npos) {
            word_start = here;
        }
    }
    if (word_start != std::string_view::npos)
        visit(text.substr(word_start));
}

void append_display_name(std::string_view display, std::vector<std::string>& names)
{
    names.emplace_back(display);
    for_each_word(display, [&](std::string_view word) {
        auto trimmed = trim_non_alphanumeric(word);
        if (!trimmed.empty())
            names.emplace_back(trimmed);
    });
}

void append_local_part(std::string_view local, std::vector<std::string>& names)
{
    std::size_t start = 0;
    for (std::size_t i = 0; i <= local.size(); ++i) {
        if (i == local.size() || local[i] == '.' || local[i] == '-' || local[i] == '_') {
            if (i > start)
                names.emplace_back(local.substr(start, i - start));
            start = i + 1;
        }
    }
}

std::string_view trim_quotes(std::string_view display)
{
    while (!display.empty() && display.front() == '"')
        display.remove_prefix(1);
    while (!display.empty() && display.back() == '"')
        display.remove_suffix(1);
    return display;
}

bool starts_with_uppercase(std::string_view word)
{
    std::size_t at = 0;
    return !word.empty() && text::is_uppercase(text::decode_code_point(word, at));
}

// An ASCII word of at most 13 bytes as one key: its bytes lower-cased and its length, so that the
// stop words are looked up without a byte-wise comparison.
struct ShortWord {
    std::uint64_t low = 0, high = 0;
    friend constexpr bool operator==(ShortWord const&, ShortWord const&) = default;
};

constexpr std::size_t kLongestStopWord = 13; // "notifications"

constexpr ShortWord short_word(std::string_view word)
{
    ShortWord key;
    for (std::size_t i = 0; i < word.size(); ++i) {
        auto byte = static_cast<unsigned char>(word[i]);
        std::uint64_t lower = (byte >= 'A' && byte <= 'Z') ? byte + ('a' - 'A') : byte;
        (i < 8 ? key.low : key.high) |= lower << (8 * (i % 8));
    }
    key.high |= std::uint64_t { word.size() } << 56;
    return key;
}

// The same key read eight bytes at a time; none when the word is longer or not ASCII.
std::optional<ShortWord> short_ascii_word(std::string_view word)
{
    if (word.size() > kLongestStopWord)
        return std::nullopt;
    if constexpr (std::endian::native != std::endian::little) {
        if (!is_ascii(word))
            return std::nullopt;
        return short_word(word);
    }
    // Loads that may overlap, each of a fixed size (one instruction, and no copy to read back).
    auto load = [&](std::size_t at, auto bytes) {
        decltype(bytes) value;
        std::memcpy(&value, word.data() + at, sizeof value);
        return std::uint64_t { value };
    };
    std::size_t const size = word.size();
    ShortWord key;
    if (size >= 8) {
        key.low = load(0, std::uint64_t {});
        if (size > 8)
            key.high = load(size - 8, std::uint64_t {}) >> (8 * (16 - size));
    } else if (size >= 4) {
        key.low = load(0, std::uint32_t {}) | (load(size - 4, std::uint32_t {}) << (8 * (size - 4)));
    } else {
        for (std::size_t i = 0; i < size; ++i)
            key.low |= std::uint64_t { static_cast<unsigned char>(word[i]) } << (8 * i);
    }
    constexpr std::uint64_t kEach = 0x0101010101010101ULL;
    if (((key.low | key.high) & (0x80 * kEach)) != 0)
        return std::nullopt;
    // Per byte (all below 0x80, so no carry crosses into the next): the top bit of b + 0x3F is
    // set from "A" up, that of b + 0x25 from "Z" + 1 up; 0x80 >> 2 is the case bit.
    auto lower = [](std::uint64_t bytes) {
        std::uint64_t upper = (bytes + (0x80 - 'A') * kEach) & ~(bytes + (0x80 - 'Z' - 1) * kEach) & (0x80 * kEach);
        return bytes | (upper >> 2);
    };
    key.low = lower(key.low);
    key.high = lower(key.high) | (std::uint64_t { word.size() } << 56);
    return key;
}

constexpr std::size_t stop_word_slot(ShortWord const& key)
{
    return static_cast<std::size_t>(((key.low * 0x9E3779B97F4A7C15ULL) ^ key.high) * 0xBF58476D1CE4E5B9ULL >> 57);
}

// Open addressing in 128 slots; an empty slot is all zero, which no key is (its length is not).
constexpr auto kStopWordSlots = [] {
    std::array<ShortWord, 128> slots {};
    for (auto word : kNameStopWords) {
        ShortWord key = short_word(word);
        std::size_t slot = stop_word_slot(key);
        while (slots[slot] != ShortWord {})
            slot = (slot + 1) % slots.size();
        slots[slot] = key;
    }
    return slots;
}();

bool is_stop_word(std::string_view name)
{
    // Most names: ASCII, lower-cased in place of the full Unicode lowering, which gives the same.
    if (auto key = short_ascii_word(name)) {
        for (std::size_t slot = stop_word_slot(*key);; slot = (slot + 1) % kStopWordSlots.size()) {
            if (kStopWordSlots[slot] == *key)
                return true;
            if (kStopWordSlots[slot] == ShortWord {})
                return false;
        }
    }
    if (is_ascii(name))
        return false; // longer than any stop word
    // Lower-casing keeps every other non-ASCII letter non-ASCII, and the stop words are ASCII:
    // only a name with KELVIN SIGN (which lowers to "k") can lower to one.
    if (name.find("\u212A") == std::string_view::npos)
        return false;
    std::string lower = text::to_lower_full(name);
    return std::find(kNameStopWords.begin(), kNameStopWords.end(), lower) != kNameStopWords.end();
}

}

namespace {

// text::trim, with the ASCII white space at the ends (all that most headers have) taken off
// first without decoding: when ASCII that is not white space is left at both ends, that is all.
std::string_view trim_white_space(std::string_view text)
{
    auto ascii_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!text.empty() && ascii_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && ascii_space(text.back()))
        text.remove_suffix(1);
    if (text.empty() || (static_cast<unsigned char>(text.front()) < 0x80 && static_cast<unsigned char>(text.back()) < 0x80))
        return text;
    return text::trim(text);
}

}

void extract_names_from_field(std::string_view header, std::vector<std::string>& names)
{
    std::string_view trimmed = trim_white_space(header);
    if (trimmed.empty())
        return;
    if (auto open = trimmed.find('<'); open != std::string_view::npos) {
        std::string_view display = trim_white_space(trim_quotes(trim_white_space(trimmed.substr(0, open))));
        if (!display.empty())
            append_display_name(display, names);
        std::string_view address = trimmed.substr(open + 1);
        if (auto at = address.find('@'); at != std::string_view::npos)
            append_local_part(address.substr(0, at), names);
        return;
    }
    if (auto at = trimmed.find('@'); at != std::string_view::npos) {
        append_local_part(trimmed.substr(0, at), names);
        return;
    }
    append_display_name(trimmed, names);
}

app::Result<void> extract_names_from_body(std::string_view body, platform::regex::Regex const& pattern,
    std::string_view pattern_name, std::vector<std::string>& names, platform::regex::Utf8 utf8,
    std::vector<Region> const* regions)
{
    auto match_in = [&](auto const& visit) {
        if (!regions)
            return pattern.for_each_match(body, visit, utf8);
        for (auto const& region : *regions)
            if (auto done = pattern.for_each_match(body.substr(0, region.end), visit, utf8, region.start); !done)
                return done;
        return platform::Expected<void> {};
    };
    auto done = match_in([&](platform::regex::Match const& match) {
        std::string_view found = match.text();
        if (match.group_count() >= 1) {
            if (auto group = match.group(1))
                found = *group;
        }
        auto words = text::split_words(found);
        std::size_t first = words.size();
        while (first > 0 && starts_with_uppercase(words[first - 1]))
            --first;
        std::size_t run = words.size() - first;
        if (run == 0)
            return;
        if (run == 1) {
            names.emplace_back(words[first]);
            return;
        }
        std::string joined;
        for (std::size_t i = first; i < words.size(); ++i) {
            if (i > first)
                joined += ' ';
            joined.append(words[i]);
        }
        names.push_back(std::move(joined));
        for (std::size_t i = first; i < words.size(); ++i)
            names.emplace_back(words[i]);
    });
    if (!done)
        return app::make_error(app::ErrorKind::Scrub, "{}: {}", pattern_name, done.error());
    return {};
}

namespace {

// A candidate's place in the order of prepare_names: longest first, then byte-wise. Its first
// eight bytes read big-endian (zero after its end) compare as memcmp compares them, so most
// comparisons, and the test for a duplicate, need no call.
struct NameKey {
    std::uint64_t head;
    std::uint32_t size;
    std::uint32_t index;
};

NameKey name_key(std::string const& name, std::size_t index)
{
    std::uint64_t head = 0;
    std::memcpy(&head, name.data(), std::min<std::size_t>(name.size(), sizeof head));
    if constexpr (std::endian::native == std::endian::little)
        head = __builtin_bswap64(head);
    return NameKey { head, static_cast<std::uint32_t>(name.size()), static_cast<std::uint32_t>(index) };
}

// The bytes after the head of two names of the same size, compared as memcmp does.
int compare_tails(std::string const& x, std::string const& y)
{
    return x.size() > 8 ? std::memcmp(x.data() + 8, y.data() + 8, x.size() - 8) : 0;
}

}

std::vector<std::string> prepare_names(std::vector<std::string> candidates)
{
    // Filtering first and then one sort by (length descending, bytes) gives the same list as
    // sorting, removing duplicates, filtering and sorting stably by length; the sort moves
    // keys, not strings.
    std::vector<NameKey> keys;
    keys.reserve(candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i)
        if (candidates[i].size() >= 3 && !is_stop_word(candidates[i]))
            keys.push_back(name_key(candidates[i], i));
    std::sort(keys.begin(), keys.end(), [&](NameKey const& a, NameKey const& b) {
        if (a.size != b.size)
            return a.size > b.size;
        if (a.head != b.head)
            return a.head < b.head;
        return compare_tails(candidates[a.index], candidates[b.index]) < 0;
    });
    std::vector<std::string> names;
    names.reserve(keys.size());
    for (std::size_t k = 0; k < keys.size(); ++k) {
        // Equal names are neighbours in this order; the one before is the last name kept (or
        // equal to it), its string already moved there.
        NameKey const& key = keys[k];
        if (k > 0 && keys[k - 1].size == key.size && keys[k - 1].head == key.head
            && compare_tails(names.back(), candidates[key.index]) == 0)
            continue;
        names.push_back(std::move(candidates[key.index]));
    }
    return names;
}

NamePattern NamePattern::build(std::string_view name)
{
    if (name.empty())
        return NamePattern(std::nullopt);
    std::string escaped = platform::regex::escape(name);
    // Each name is used on a handful of short texts: JIT compiling would cost more than it saves.
    auto bounded = platform::regex::Regex::compile("(?i)\\b" + escaped + "\\b", platform::regex::SpaceRuns::Greedy,
        platform::regex::Jit::Skip);
    if (bounded)
        return NamePattern(std::move(*bounded));
    auto plain = platform::regex::Regex::compile("(?i)" + escaped, platform::regex::SpaceRuns::Greedy,
        platform::regex::Jit::Skip);
    if (plain)
        return NamePattern(std::move(*plain));
    return NamePattern(std::nullopt);
}

app::Result<std::string> NamePattern::replace(std::string_view text, std::string_view replacement,
    platform::regex::Utf8 utf8) const
{
    if (!m_regex)
        return std::string(text);
    auto replaced = m_regex->replace_all(text, replacement, utf8);
    if (!replaced)
        return app::make_error(app::ErrorKind::Scrub, "name pattern: {}", replaced.error());
    return std::move(*replaced);
}

namespace name_search {

char32_t fold_non_ascii(char32_t c)
{
    return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
}

bool lower_ascii_letters(std::string_view text, char* out)
{
    unsigned seen = 0;
    std::size_t i = 0;
#if defined(__SSE2__)
    // Sixteen bytes at a time; a byte from 0x80 up compares as negative, so it is no letter.
    __m128i any = _mm_setzero_si128();
    for (; i + 16 <= text.size(); i += 16) {
        __m128i bytes = _mm_loadu_si128(reinterpret_cast<__m128i const*>(text.data() + i));
        any = _mm_or_si128(any, bytes);
        __m128i upper = _mm_and_si128(_mm_cmpgt_epi8(bytes, _mm_set1_epi8('A' - 1)), _mm_cmplt_epi8(bytes, _mm_set1_epi8('Z' + 1)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_or_si128(bytes, _mm_and_si128(upper, _mm_set1_epi8(0x20))));
    }
    seen = static_cast<unsigned>(_mm_movemask_epi8(any)) != 0 ? 0x80 : 0;
#endif
    for (; i < text.size(); ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        seen |= byte;
        out[i] = static_cast<char>(byte | (static_cast<unsigned>(byte - 'A') < 26u ? 0x20 : 0));
    }
    return (seen & 0x80) != 0;
}

}

std::string ascii_fold(std::string_view text)
{
    std::string out(text.size(), '\0');
    bool const non_ascii = lower_ascii_letters(text, out.data());
    if (!non_ascii || !has_ascii_folding_letters(text))
        return out;
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') {
            out += static_cast<char>(c + ('a' - 'A'));
        } else if (text.substr(i, 3) == "\u212A") {
            out += 'k';
            i += 2;
        } else if (text.substr(i, 2) == "\u017F") {
            out += 's';
            i += 1;
        } else {
            out += c;
        }
    }
    return out;
}

bool has_ascii_folding_letters(std::string_view text)
{
    // Look for the rare lead bytes first: most texts hold neither.
    for (auto [lead, letter] : { std::pair { '\xE2', std::string_view("\u212A") }, std::pair { '\xC5', std::string_view("\u017F") } }) {
        for (std::size_t at = text.find(lead); at != std::string_view::npos; at = text.find(lead, at + 1))
            if (text.substr(at, letter.size()) == letter)
                return true;
    }
    return false;
}

std::size_t find_substring(std::string_view haystack, std::string_view needle, std::size_t from)
{
    if (needle.empty())
        return from <= haystack.size() ? from : std::string_view::npos;
    std::size_t const size = haystack.size();
    std::size_t const last = needle.size() - 1;
    if (from > size || size - from < needle.size())
        return std::string_view::npos;
    char const* const base = haystack.data();
    std::size_t at = from;
#if defined(__SSE2__)
    // Sixteen starts at a time: those whose first and last bytes are the needle's, in order.
    __m128i const first_byte = _mm_set1_epi8(needle.front());
    __m128i const last_byte = _mm_set1_epi8(needle.back());
    while (at + last + 16 <= size) {
        __m128i starts = _mm_loadu_si128(reinterpret_cast<__m128i const*>(base + at));
        __m128i ends = _mm_loadu_si128(reinterpret_cast<__m128i const*>(base + at + last));
        auto mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(starts, first_byte), _mm_cmpeq_epi8(ends, last_byte))));
        while (mask != 0) {
            std::size_t start = at + static_cast<std::size_t>(__builtin_ctz(mask));
            if (std::memcmp(base + start, needle.data(), needle.size()) == 0)
                return start;
            mask &= mask - 1;
        }
        at += 16;
    }
#endif
    for (; at + needle.size() <= size; ++at)
        if (base[at] == needle.front() && std::memcmp(base + at, needle.data(), needle.size()) == 0)
            return at;
    return std::string_view::npos;
}

FoldedName FoldedName::of(std::string_view name)
{
    FoldedName folded;
    folded.fold.reserve(name.size());
    for (std::size_t at = 0; at < name.size();) {
        auto byte = static_cast<unsigned char>(name[at]);
        if (byte < 0x80) {
            folded.fold.push_back(fold_code_point(byte));
            ++at;
        } else {
            folded.fold.push_back(fold_code_point(text::decode_code_point(name, at)));
        }
    }
    std::size_t best = 0, start = 0;
    for (std::size_t i = 0; i <= folded.fold.size(); ++i) {
        if (i == folded.fold.size() || folded.fold[i] >= 0x80) {
            if (i - start > best) {
                best = i - start;
                folded.run_start = start;
            }
            start = i + 1;
        }
    }
    for (std::size_t i = 0; i < best; ++i)
        folded.run += static_cast<char>(folded.fold[folded.run_start + i]);
    return folded;
}

bool is_ascii(std::string_view text)
{
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

app::Result<std::string> replace_case_insensitive(std::string_view text, std::string_view name, std::string_view replacement)
{
    return NamePattern::build(name).replace(text, replacement);
}

}

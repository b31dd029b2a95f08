#include "pipeline/scrubber/name_list.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>

#include "pipeline/scrubber/name_search.hpp"
#include "platform/text.hpp"

namespace pipeline::scrubber {

namespace text = platform::text;

constexpr std::array<std::string_view, 61> kNameStopWords = {
    "info", "help", "support", "admin", "contact", "sales", "team", "will", "mark", "may", "don",
    "grace", "joy", "hope", "faith", "the", "and", "for", "not", "you", "all", "can", "had", "her",
    "was", "one", "our", "out", "are", "has", "his", "how", "man", "new", "now", "old", "see", "way",
    "who", "did", "get", "let", "say", "she", "too", "use", "noreply", "newsletter", "reply",
    "notifications", "billing", "service", "mailer", "daemon", "hello", "mail", "list", "news", "test",
    "user", "office"
};

namespace {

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

}

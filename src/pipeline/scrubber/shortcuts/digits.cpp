// The region rules built on digits: the digits of a text found once, the regions of the seven
// digit patterns found from them together, and both brought up to date after a pass. They
// mirror these patterns (the catalogue's rows), in the order of their passes:
//   UK NINO: (?i)\b[A-Z]{2}\s*\d{2}\s*\d{2}\s*\d{2}\s*[A-D]\b
//   SSN: \b[0-9]{3}-[0-9]{2}-[0-9]{4}\b
//   credit card: \b(?:4[0-9]{3}|5[1-5][0-9]{2}|2[2-7][0-9]{2}|3[47][0-9]{2}|6(?:011|5[0-9]{2}))[- ]?(?:[0-9]{4}[- ]?){2,3}[0-9]{1,4}\b
//   phone: (?:\+?1[-.\s]?)?\(?[0-9]{3}\)?[-.\s]?[0-9]{3}[-.\s]?[0-9]{4}
//   IP: \b(?:(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.){3}(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\b
//   UK postcode: \b[A-Z]{1,2}[0-9][0-9A-Z]?\s*[0-9][A-Z]{2}\b
//   UK sort code: \b\d{2}-\d{2}-\d{2}\b

#include "pipeline/scrubber/shortcuts/scan.hpp"

#include <iterator>

namespace pipeline::scrubber {

using namespace shortcuts;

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

using DigitPatternSet = unsigned;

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

namespace shortcuts {

std::vector<Region> const& digit_pattern_regions(DigitPattern p, std::string_view s, DigitIndex const& digits)
{
    auto& cache = digits.m_regions;
    if (!(cache.found >> p & 1)) {
        // This pattern and those whose passes follow it.
        DigitPatternSet const wanted = ((1u << kDigitPatterns) - 1) & ~((1u << p) - 1) & ~cache.found;
        auto found = digit_regions(s, digits, wanted, digits.runs());
        for (unsigned k = 0; k < kDigitPatterns; ++k) {
            if (wanted >> k & 1) {
                cache.regions[k] = std::move(found[k]);
                cache.stale[k].clear();
            }
        }
        cache.found |= wanted;
    } else if (!cache.stale[p].empty()) {
        refresh_regions(s, digits, p, cache.regions[p], cache.stale[p]);
    }
    // Too few digits left (after replacements) for a match: none.
    static std::vector<Region> const kNone;
    if (digits.ascii_count() < kDigitNeeds[p].text_ascii_digits || digits.count() < kDigitNeeds[p].text_digits)
        return kNone;
    return cache.regions[p];
}

}

}

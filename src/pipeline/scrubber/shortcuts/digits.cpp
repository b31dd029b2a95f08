// The region rules built on digits: the regions of the digit rules found together from the
// digits of a text (digit_index.cpp), and found again where a pass made them stale. They serve
// the catalogue's rows that have a `digits` rule (UK NINO, SSN, credit card, phone, IP, UK postcode,
// UK sort code), each read from its row, in the order of their passes.

#include "pipeline/scrubber/shortcuts/shortcuts.hpp"

#include "pipeline/scrubber/shortcuts/scan.hpp"

#include <iterator>

namespace pipeline::scrubber {

using namespace shortcuts;

namespace shortcuts {

bool digit_or_space(char32_t c)
{
    return unicode_digit(c) || text::is_white_space(c);
}

bool sort_code_character(char32_t c)
{
    return unicode_digit(c) || c == '-';
}

bool card_character(char32_t c)
{
    return ascii_digit(c) || c == '-' || c == ' ';
}

bool phone_character(char32_t c)
{
    return ascii_digit(c) || c == '+' || c == '-' || c == '.' || c == '(' || c == ')' || text::is_white_space(c);
}

bool ip_character(char32_t c)
{
    return ascii_digit(c) || c == '.';
}

bool postcode_character(char32_t c)
{
    return ascii_digit(c) || (c >= 'A' && c <= 'Z') || text::is_white_space(c);
}

DigitRules::DigitRules(std::span<DigitRule const> rules)
    : m_size(rules.size())
{
    std::copy(rules.begin(), rules.end(), m_rules.begin());
    for (std::size_t k = 0; k < m_size; ++k)
        if (m_rules[k].region == DigitRegion::Widened)
            m_widened |= DigitRuleSet { 1 } << k;
    for (char32_t c = 0; c < 0x80; ++c)
        m_ascii[c] = tested(c);
    while (met_alone(m_fewest_alone) == 0 && m_fewest_alone < 64)
        ++m_fewest_alone;
}

DigitRuleSet DigitRules::tested(char32_t c) const
{
    DigitRuleSet set = 0;
    for (std::size_t k = 0; k < m_size; ++k)
        if (m_rules[k].characters(c))
            set |= DigitRuleSet { 1 } << k;
    return set;
}

DigitRuleSet DigitRules::met_alone(std::size_t length) const
{
    // A widened region counts any digits, and so is left to its own rule.
    DigitRuleSet set = 0;
    for (std::size_t k = 0; k < m_size; ++k)
        if (m_rules[k].region == DigitRegion::Run && m_rules[k].needs.marks == 0 && length >= m_rules[k].needs.ascii_digits)
            set |= DigitRuleSet { 1 } << k;
    return set;
}

}

namespace {

// Counts over a stretch; a plain aggregate, so the per-rule arrays below cost nothing to declare.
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

using DigitRegions = std::array<std::vector<Region>, kMostDigitRules>;

// Calls `visit(k)` for each rule of the set, in order.
template<class Visit>
void for_each_rule(DigitRuleSet set, Visit&& visit)
{
    for (; set != 0; set &= set - 1)
        visit(static_cast<unsigned>(__builtin_ctz(set)));
}

// Adds a region after the others, joined to the last one when they overlap (widened regions may).
void append_joined(Region region, std::vector<Region>& regions)
{
    if (!regions.empty() && region.start < regions.back().end)
        regions.back().end = std::max(regions.back().end, region.end);
    else
        regions.push_back(region);
}

// A widened region: the run `around`, widened by two characters on each side, joined to the last
// region when they overlap.
void add_widened_region(std::string_view s, Region around, std::vector<Region>& regions)
{
    for (int k = 0; k < 2 && around.start > 0; ++k)
        around.start = previous_start(s, around.start);
    for (int k = 0; k < 2 && around.end < s.size(); ++k)
        text::decode_code_point(s, around.end);
    append_joined(around, regions);
}

// One walk out from the digit runs of a text, for the rules in `wanted`: where the next trigger
// of each rule may be, and the regions found so far.
class DigitWalk {
public:
    DigitWalk(DigitRules const& rules, std::string_view s, DigitIndex const& digits, DigitRuleSet wanted)
        : m_rules(rules)
        , m_s(s)
        , m_digits(digits)
        , m_wanted(wanted)
    {
        // Too few digits in the whole text: no region of that rule can hold a match.
        for (std::size_t k = 0; k < rules.size(); ++k)
            if (rules.short_of_digits(k, digits.ascii_count(), digits.count()))
                m_wanted &= ~(DigitRuleSet { 1 } << k);
    }

    void from(DigitRun const& run)
    {
        DigitRuleSet active = active_at(run);
        if (!active)
            return;
        // Most numbers stand alone: a rule that takes neither the character before the run nor
        // the one after it has the run itself (with that one after) as its region, and needs no walk.
        if (run.ascii) {
            DigitRuleSet const alone = standing_alone(run, active);
            add_alone_regions(run, alone);
            active &= ~alone;
            if (!active)
                return;
        }
        Reach reach;
        walk_back(run, active, reach);
        walk_forth(run, active, reach);
        close_regions(active, reach);
    }

    DigitRegions take() { return std::move(m_out); }

private:
    // How far each rule's run reaches from a digit run; written for every active rule before
    // being read.
    struct Reach {
        std::size_t start[kMostDigitRules], end[kMostDigitRules], run_end[kMostDigitRules];
        Tally before[kMostDigitRules], after[kMostDigitRules];
    };

    // The rules for which no earlier region holds the run. Computed without a branch per rule:
    // which would be taken is anyone's guess. A region never ends inside a digit run (every rule
    // takes ASCII digits, and a run of other digits is one character), so a run is either
    // covered or not.
    DigitRuleSet active_at(DigitRun const& run) const
    {
        DigitRuleSet active = 0;
        for (std::size_t k = 0; k < m_rules.size(); ++k)
            active |= DigitRuleSet { m_covered[k] <= run.start } << k;
        return active & m_wanted;
    }

    DigitRuleSet takes(std::size_t at) const
    {
        auto byte = static_cast<unsigned char>(m_s[at]);
        return byte < 0x80 ? m_rules.taking_ascii(byte) : ~DigitRuleSet { 0 };
    }

    // The active rules that take neither the character before the ASCII run nor the one after it.
    DigitRuleSet standing_alone(DigitRun const& run, DigitRuleSet active) const
    {
        DigitRuleSet const back = run.start == 0 ? active : active & ~takes(run.start - 1);
        DigitRuleSet const forth = run.end == m_s.size() ? active : active & ~takes(run.end);
        return back & forth;
    }

    // The regions of the rules in `alone`: the ASCII run itself, with the one character after it
    // (a widened region's is widened instead).
    void add_alone_regions(DigitRun const& run, DigitRuleSet alone)
    {
        if (!alone)
            return;
        std::size_t const end = run.end == m_s.size() ? run.end : run.end + 1;
        DigitRuleSet const widened = alone & m_rules.widened();
        for_each_rule(alone, [&](unsigned k) { m_covered[k] = widened >> k & 1 ? run.end : end; });
        std::size_t const length = run.end - run.start;
        for_each_rule(widened, [&](unsigned k) {
            if (length >= m_rules[k].needs.run_digits)
                add_widened_region(m_s, Region { run.start, run.end }, m_out[k]);
        });
        if (length < m_rules.fewest_alone_digits())
            return;
        for_each_rule(alone & m_rules.met_alone(length), [&](unsigned k) { m_out[k].push_back(Region { run.start, end }); });
    }

    // The rules and the character at `at`, and where the next character begins.
    std::pair<DigitRuleSet, char32_t> set_at(std::size_t at, std::size_t& next) const
    {
        auto byte = static_cast<unsigned char>(m_s[at]);
        if (byte < 0x80) {
            next = at + 1;
            return std::pair { m_rules.taking_ascii(byte), char32_t { byte } };
        }
        next = at;
        char32_t c = text::decode_code_point(m_s, next);
        return std::pair { m_rules.taking(c), c };
    }

    // Backwards from the run while any active rule still takes the characters.
    void walk_back(DigitRun const& run, DigitRuleSet active, Reach& reach) const
    {
        DigitRuleSet alive = active;
        Tally tally {};
        std::size_t at = run.start;
        while (alive && at > 0) {
            std::size_t previous = previous_start(m_s, at);
            std::size_t next;
            auto [set, c] = set_at(previous, next);
            for_each_rule(alive & ~set, [&](unsigned k) {
                reach.start[k] = at;
                reach.before[k] = tally;
            });
            alive &= set;
            tally.add(c);
            at = previous;
        }
        for_each_rule(alive, [&](unsigned k) {
            reach.start[k] = at;
            reach.before[k] = tally;
        });
    }

    // Forwards from the run, the digits themselves included.
    void walk_forth(DigitRun const& run, DigitRuleSet active, Reach& reach) const
    {
        DigitRuleSet alive = active;
        Tally tally {};
        std::size_t at = run.start;
        auto const runs = m_digits.runs();
        auto next_run = runs.begin() + (&run - runs.data());
        while (alive && at < m_s.size()) {
            // Every rule takes ASCII digits: a run of them is passed over whole.
            if (next_run != runs.end() && next_run->start == at && next_run->ascii) {
                auto const length = static_cast<std::uint32_t>(next_run->end - next_run->start);
                tally.ascii_digits += length;
                tally.digits += length;
                at = next_run->end;
                ++next_run;
                continue;
            }
            while (next_run != runs.end() && next_run->start < at)
                ++next_run;
            std::size_t next;
            auto [set, c] = set_at(at, next);
            for_each_rule(alive & ~set, [&](unsigned k) {
                reach.run_end[k] = at;
                reach.end[k] = next; // the character after the run
                reach.after[k] = tally;
            });
            alive &= set;
            tally.add(c);
            at = next;
        }
        for_each_rule(alive, [&](unsigned k) {
            reach.run_end[k] = at;
            reach.end[k] = at;
            reach.after[k] = tally;
        });
    }

    // Each active rule's region from its reach, kept when it holds what a match needs.
    void close_regions(DigitRuleSet active, Reach const& reach)
    {
        for_each_rule(active, [&](unsigned k) {
            auto& regions = m_out[k];
            auto const& needs = m_rules[k].needs;
            if (m_rules.widened() >> k & 1) {
                m_covered[k] = reach.run_end[k];
                if (reach.after[k].digits >= needs.run_digits)
                    add_widened_region(m_s, Region { reach.start[k], reach.run_end[k] }, regions);
                return;
            }
            m_covered[k] = reach.end[k];
            // Regions of one rule never overlap: the next begins after the character that ended
            // this one, which the rule does not take.
            if ((reach.before[k] + reach.after[k]).meets(needs))
                regions.push_back(Region { reach.start[k], reach.end[k] });
        });
    }

    DigitRules const& m_rules;
    std::string_view m_s;
    DigitIndex const& m_digits;
    DigitRuleSet m_wanted;
    std::array<std::size_t, kMostDigitRules> m_covered {}; // where the next trigger may be, per rule
    DigitRegions m_out;
};

// The regions of the digit rules, found in one walk out from each digit run instead of one per
// rule. Each rule keeps its own: a region is the maximal run of its characters around a digit
// that no earlier region of its own holds, with the one character after it, kept when it holds
// enough digits and marks; a widened region is such a run holding enough digits, widened by two
// characters on each side, overlapping ones joined. Only the rules in `wanted` are walked for.
// `runs`: the digit runs to walk from, those of the whole text unless only some stretch is
// being found again (a region is then found from the first run of it that the stretch holds).
DigitRegions digit_regions(DigitRules const& rules, std::string_view s, DigitIndex const& digits, DigitRuleSet wanted,
    std::span<DigitRun const> runs)
{
    DigitWalk walk(rules, s, digits, wanted);
    for (auto const& run : runs)
        walk.from(run);
    return walk.take();
}

}

namespace {

// The regions of rule `k` found again within the stretches where they may have changed, put
// among those that stayed. No region changes or arises elsewhere: a placeholder holds no digit
// and its brackets belong to no rule's characters, so it only ever cuts a run of them short.
void refresh_regions(DigitRules const& rules, std::string_view s, DigitIndex const& digits, unsigned k,
    std::vector<Region>& regions, std::vector<Region>& stale)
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
        auto again = digit_regions(rules, s, digits, DigitRuleSet { 1 } << k, std::span(first, last));
        found.insert(found.end(), again[k].begin(), again[k].end());
    }
    stale.clear();
    if (found.empty())
        return;
    std::vector<Region> merged;
    merged.reserve(regions.size() + found.size());
    std::merge(regions.begin(), regions.end(), found.begin(), found.end(), std::back_inserter(merged),
        [](Region const& a, Region const& b) { return a.start < b.start; });
    // Widened regions may meet their neighbours, and are joined as when all are found at once.
    regions.clear();
    bool const widened = rules.widened() >> k & 1;
    for (auto const& region : merged) {
        if (widened)
            append_joined(region, regions);
        else
            regions.push_back(region);
    }
}

}

namespace shortcuts {

std::vector<Region> const& digit_rule_regions(DigitRules const& rules, std::size_t k, std::string_view s, DigitIndex const& digits)
{
    auto& cache = digits.m_regions;
    if (!(cache.found >> k & 1)) {
        // This rule and those whose passes follow it.
        DigitRuleSet const wanted = rules.all() & ~((DigitRuleSet { 1 } << k) - 1) & ~cache.found;
        auto found = digit_regions(rules, s, digits, wanted, digits.runs());
        for (unsigned j = 0; j < rules.size(); ++j) {
            if (wanted >> j & 1) {
                cache.regions[j] = std::move(found[j]);
                cache.stale[j].clear();
            }
        }
        cache.found |= wanted;
    } else if (!cache.stale[k].empty()) {
        refresh_regions(rules, s, digits, static_cast<unsigned>(k), cache.regions[k], cache.stale[k]);
    }
    // Too few digits left (after replacements) for a match: none.
    static std::vector<Region> const kNone;
    if (rules.short_of_digits(k, digits.ascii_count(), digits.count()))
        return kNone;
    return cache.regions[k];
}

}

}

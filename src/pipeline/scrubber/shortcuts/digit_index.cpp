// The digits of a text found once, and brought up to date after a pass replaced some spans: the
// runs themselves, and the regions that the digit rules found from them (digits.cpp).

#include "pipeline/scrubber/shortcuts/digit_index.hpp"

#include "pipeline/scrubber/shortcuts/scan.hpp"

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
    for (DigitRuleSet found = m_regions.found; found != 0; found &= found - 1) {
        auto const p = static_cast<std::size_t>(__builtin_ctz(found));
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

}

// The shortcuts of the e-mail and postal address patterns. They serve the catalogue's e-mail row
// (its region rule, around each "@") and the address row (its region rule, from each short run
// of digits); the e-mail finder, by which the name step takes addresses whole out of a text,
// matches as the e-mail row's pattern does.

#include "pipeline/scrubber/shortcuts/shortcuts.hpp"

#include "pipeline/scrubber/shortcuts/scan.hpp"

namespace pipeline::scrubber::shortcuts {

namespace {

// An address starts with a run of at most five ASCII digits followed by white space and an
// upper-case ASCII letter ("12 Baker Street"), and is made only of ASCII letters and digits, full
// stops and white space: each such start is searched up to the end of that run (and the one
// character after it).
std::vector<Region> address_runs(std::string_view s, DigitIndex const& digits)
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

std::vector<Region> const& email_regions(std::string_view s, DigitIndex const*, std::vector<Region>& storage)
{
    return storage = regions_around(s, [&](std::size_t from) { return next_byte(s, '@', from); }, char_class<email_character>());
}

std::vector<Region> const& address_regions(std::string_view s, DigitIndex const* digits, std::vector<Region>& storage)
{
    return storage = address_runs(s, *digits);
}

namespace {

bool local_part_character(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '%'
        || c == '+' || c == '-';
}

bool domain_character(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

}

std::optional<platform::regex::Span> find_address(std::string_view text, std::size_t from)
{
    for (std::size_t at = text.find('@', from); at != std::string_view::npos; at = text.find('@', at + 1)) {
        // The local part: the run of its characters before the "@", from where the search began.
        std::size_t start = at;
        while (start > from && local_part_character(static_cast<unsigned char>(text[start - 1])))
            --start;
        if (start == at)
            continue;
        // The domain: its characters after the "@"; the greedy run gives back characters until a
        // "." followed by two letters is found, the last such "." of the run (one character of
        // the run must stay before it).
        std::size_t run_end = at + 1;
        while (run_end < text.size() && domain_character(static_cast<unsigned char>(text[run_end])))
            ++run_end;
        for (std::size_t dot = run_end; dot-- > at + 2;) {
            if (text[dot] != '.' || dot + 2 >= text.size() || !ascii_letter(static_cast<unsigned char>(text[dot + 1]))
                || !ascii_letter(static_cast<unsigned char>(text[dot + 2])))
                continue;
            std::size_t end = dot + 1;
            while (end < text.size() && ascii_letter(static_cast<unsigned char>(text[end])))
                ++end;
            return platform::regex::Span { start, end };
        }
    }
    return std::nullopt;
}

}

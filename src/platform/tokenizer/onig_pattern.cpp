/*
 * Wraps Oniguruma. The library is initialized for UTF-8 once per process, and patterns compile
 * into a shared Compiled holder that frees the regex with the last Pattern copy. find_all repeats
 * onig_search from a moving offset to collect non-overlapping matches. pieces_of then turns a
 * match list into ordered gap and match pieces for the splitting steps.
 */
#include "platform/tokenizer/onig_pattern.hpp"

#include <mutex>
#include <string>

#include <oniguruma.h>

#include <fmt/format.h>

namespace platform::tokenizer {

namespace {

std::string onig_message(int code, OnigErrorInfo* info)
{
    OnigUChar buffer[ONIG_MAX_ERROR_MESSAGE_LEN];
    int length = info ? onig_error_code_to_str(buffer, code, info) : onig_error_code_to_str(buffer, code);
    return std::string(reinterpret_cast<char const*>(buffer), length > 0 ? static_cast<std::size_t>(length) : 0);
}

void initialize_once()
{
    // call_once runs the initialization a single time even when patterns are compiled from several
    // threads at once.
    static std::once_flag once;
    std::call_once(once, [] {
        OnigEncoding encodings[] = { ONIG_ENCODING_UTF8 };
        onig_initialize(encodings, 1);
    });
}

}

struct Pattern::Compiled {
    regex_t* regex = nullptr;
    ~Compiled() { onig_free(regex); }
};

Expected<Pattern> Pattern::regex(std::string_view pattern)
{
    initialize_once();
    auto compiled = std::make_shared<Compiled>();
    OnigErrorInfo info {};
    auto const* begin = reinterpret_cast<OnigUChar const*>(pattern.data());
    int code = onig_new(&compiled->regex, begin, begin + pattern.size(), ONIG_OPTION_NONE, ONIG_ENCODING_UTF8,
        ONIG_SYNTAX_DEFAULT, &info);
    if (code != ONIG_NORMAL) {
        compiled->regex = nullptr;
        return std::unexpected(fmt::format("invalid pattern `{}`: {}", pattern, onig_message(code, &info)));
    }
    return Pattern(std::move(compiled));
}

Expected<Pattern> Pattern::literal(std::string_view text)
{
    std::string escaped;
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        // Only ASCII letters, ASCII digits and bytes of multi-byte characters stay bare; every
        // other byte gets a backslash. For example, "a.b" becomes "a\.b".
        bool plain = byte >= 0x80 || (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z');
        if (!plain)
            escaped.push_back('\\');
        escaped.push_back(c);
    }
    return regex(escaped);
}

Expected<std::vector<Match>> Pattern::find_all(std::string_view text) const
{
    std::vector<Match> matches;
    OnigRegion* region = onig_region_new();
    auto const* begin = reinterpret_cast<OnigUChar const*>(text.data());
    auto const* end = begin + text.size();
    std::size_t from = 0;
    bool have_last = false;
    std::size_t last_match_end = 0;
    std::string failure;
    // The bound is inclusive so an empty match at the very end of the text can still be found.
    while (from <= text.size()) {
        onig_region_clear(region);
        int found = onig_search(m_compiled->regex, begin, end, begin + from, end, region, ONIG_OPTION_NONE);
        if (found == ONIG_MISMATCH)
            break;
        if (found < 0) {
            failure = fmt::format("pattern search failed: {}", onig_message(found, nullptr));
            break;
        }
        auto start = static_cast<std::size_t>(region->beg[0]);
        auto stop = static_cast<std::size_t>(region->end[0]);
        // For example, "x*" on "ab" yields {0,0}, {1,1} and {2,2}. Each repeated empty match at
        // the same place steps the search forward one character.
        if (start == stop && have_last && last_match_end == stop) {
            // No empty match right after the previous one: step over one character.
            std::size_t step = 1;
            if (from < text.size()) {
                auto lead = static_cast<unsigned char>(text[from]);
                // Stepping by the width of the UTF-8 character at from keeps the next search from
                // starting inside a character. Past the end it steps by one, which ends the loop.
                step = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
            }
            from += step;
            continue;
        }
        matches.push_back({ start, stop });
        from = stop;
        have_last = true;
        last_match_end = stop;
    }
    onig_region_free(region, 1);
    if (!failure.empty())
        return std::unexpected(std::move(failure));
    return matches;
}

std::vector<Piece> pieces_of(std::size_t length, std::vector<Match> const& matches)
{
    std::vector<Piece> pieces;
    // An empty text gives one empty gap piece rather than no pieces.
    if (length == 0) {
        pieces.push_back({ 0, 0, false });
        return pieces;
    }
    std::size_t previous = 0;
    for (auto const& match : matches) {
        // For example, length 5 with one match {1,3} gives gap {0,1}, match {1,3} and gap {3,5};
        // zero-length gaps are skipped.
        if (previous != match.start)
            pieces.push_back({ previous, match.start, false });
        pieces.push_back({ match.start, match.end, true });
        previous = match.end;
    }
    if (previous != length)
        pieces.push_back({ previous, length, false });
    return pieces;
}

}

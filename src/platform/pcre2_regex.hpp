#pragma once
// Regular expressions on PCRE2 (UTF, Unicode properties, LF newlines, JIT), with the Unicode
// meaning the scrubber's patterns were written for:
//   - "\b" and "\B" test the word class [\p{Alphabetic}\p{M}\p{Nd}\p{Pc}\p{Join_Control}] by
//     lookaround (PCRE2's own \b knows fewer word characters);
//   - "\s" and "\S" are White_Space and its complement, inside classes too;
//   - on request, "\s*" runs become possessive (for patterns whose adjacent optional runs would
//     otherwise backtrack without bound; the matches stay the same);
//   - "$" without "(?m)" matches only at the very end; "(?m)^" also after a final "\n".
// Leftmost-first, greedy, non-overlapping find-all. A subject is checked as UTF-8 once per
// find-all (unless the caller vouches for it); a match error (invalid UTF-8, a resource limit) is an error, never "no match".
// A compiled Regex is immutable and may be used from several threads at once.
// Errors are texts: "missing closing parenthesis at offset 3", "match limit exceeded".

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/expected.hpp"
#include "platform/regex_translator.hpp"

namespace platform::regex {

struct Span {
    std::size_t start = 0;
    std::size_t end = 0;        // exclusive
};

// One match: group 0 is the whole match; a group that took no part is empty (nullopt).
class Match {
public:
    Match(std::string_view subject, std::size_t const* offsets, std::size_t group_count)
        : m_subject(subject)
        , m_offsets(offsets)
        , m_group_count(group_count)
    {
    }

    Span whole() const { return *span(0); }
    std::string_view text() const { return m_subject.substr(whole().start, whole().end - whole().start); }
    std::optional<Span> span(std::size_t group) const;
    std::optional<std::string_view> group(std::size_t group) const;
    std::size_t group_count() const { return m_group_count; } // capture groups, group 0 not counted

private:
    std::string_view m_subject;
    std::size_t const* m_offsets;
    std::size_t m_group_count;
};

// Whether a subject still needs its UTF-8 check. Matching invalid UTF-8 without the check is
// undefined in PCRE2: pass Trusted only for text known valid (built from checked pieces).
enum class Utf8 {
    Check,
    Trusted,
};

enum class Jit {
    Use,
    Skip,       // for short-lived patterns, where JIT compiling costs more than it saves
};

class Regex {
public:
    // Translates and compiles; the error is PCRE2's text and the offset in the translated form.
    static Expected<Regex> compile(std::string_view pattern, SpaceRuns runs = SpaceRuns::Greedy,
        Jit jit = Jit::Use);

    std::size_t group_count() const;

    // Calls `visit` for every match, left to right, non-overlapping; after an empty match the
    // next search starts one character further on.
    // `from` starts the search later in the subject (lookbehinds still see what lies before).
    Expected<void> for_each_match(std::string_view subject,
        std::function<void(Match const&)> const& visit, Utf8 utf8 = Utf8::Check, std::size_t from = 0) const;

    Expected<std::vector<Span>> find_all(std::string_view subject, Utf8 utf8 = Utf8::Check) const;

    // Every match replaced by `replacement`, inserted literally.
    Expected<std::string> replace_all(std::string_view subject, std::string_view replacement,
        Utf8 utf8 = Utf8::Check) const;

    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;
    ~Regex();

private:
    struct Compiled;
    explicit Regex(std::unique_ptr<Compiled> compiled);
    std::unique_ptr<Compiled> m_compiled;
};

}

#pragma once
// The rule-based scrub of one e-mail: names, the pattern passes, code-like tokens and the body
// cut, in a fixed order, each step searching what the one before it left.
//
//   auto scrubber = TRY(PiiScrubber::create());      // once per scrub run
//   for (auto const& raw : raws)
//       scrubbed.push_back(TRY(scrubber.scrub(raw)));
//
// `scrub` reads the RawEmail and returns a new ScrubbedEmail: a fresh random UUID v4 as `id`,
// `original_id` and `date` copied, the scrubbed From, To, Cc, subject and body, the redactions
// in the order they were made, `included` true. Nothing carries over between e-mails. It fails
// only on a regular-expression match error (a Scrub error naming the pattern), which no text
// is known to cause; a failed match is never taken for "nothing found". Texts that are not
// valid UTF-8 are read with each invalid byte as U+FFFD.
// A PiiScrubber is immutable once created and may be shared between threads. Each thread that
// scrubs keeps, apart from it, a cache of working lists and the name replacer's tables (in
// scrubber.cpp), which never changes a result.

#include <chrono>

#include "errors.hpp"
#include "pipeline/email.hpp"
#include "pipeline/scrubber/patterns.hpp"

namespace pipeline::scrubber {

// The steps, in order: names (harvested from the raw texts, replaced everywhere), the catalogue
// passes, code-like tokens, the body's end.

// Where a scrub spends its time, summed over calls (for the benchmark).
struct StepTimes {
    std::chrono::nanoseconds names { 0 };        // harvesting, preparing and replacing names
    std::chrono::nanoseconds passes { 0 };       // the catalogue passes and the header e-mail step
    std::chrono::nanoseconds code_tokens { 0 };
    std::chrono::nanoseconds body { 0 };         // cut, boilerplate and quoted lines
};

class PiiScrubber {
public:
    // Compiles the catalogue; fails with the name of a pattern the engine rejects.
    static app::Result<PiiScrubber> create();

    app::Result<ScrubbedEmail> scrub(RawEmail const& email, StepTimes* times = nullptr) const;

    // The same with the result's `id` given (a UUID drawn by the caller, for threads that must
    // not draw random numbers themselves).
    app::Result<ScrubbedEmail> scrub_with_id(RawEmail const& email, std::string id, StepTimes* times = nullptr) const;

    Catalogue const& catalogue() const { return m_catalogue; }

private:
    explicit PiiScrubber(Catalogue catalogue)
        : m_catalogue(std::move(catalogue))
    {
    }
    Catalogue m_catalogue;
};

}

/*
 * Scrubs each message of a generated 300-message corpus, exiting 1 at the first failed scrub.
 */
#include "pipeline/scrubber/scrubber.hpp"
#include "scrubber_corpus.hpp"
int main(int argc, char**) {
    auto corpus = bench_corpus::generate(300);
    auto s = pipeline::scrubber::PiiScrubber::create();
    for (auto const& e : corpus) { auto x = s->scrub(e); if (!x) return 1; }
    return argc > 5;
}

/*
 * Checks that the hand-written address finder, called again from the end of each match, yields
 * exactly the spans the catalogue's e-mail pattern finds.
 */
#include "pipeline/scrubber/shortcuts/shortcuts.hpp"
#include "scrubber/support.hpp"

using namespace pipeline::scrubber;
using scrubber_test::expect_finder_matches_pattern;

TEST(PatternCatalogue, AddressFinderMatchesThePattern)
{
    // The e-mail pattern's leftmost, greedy matches, found without the engine.
    char const* const kTexts[] = { "mail a.b@c.de now", "x@y@b.com", "a@b.cd.x@y.zz", "a@b.c", "a@b.cd", "a@.cd", "a@-.cd",
        "a@b..cd", "a@b.cd5", "a@b.c.de.f", "@x.org", "a@", "é.x@y.zz", "[PERSON_0]@x.org", "Ann <ann+tag@mail.example.co.uk>",
        "q%r_s-t@host-1.EXAMPLE.ORG.", "a@b.cde@f.gh", "a@b.cd@", "two x@y.zz a@b.cd", "x@y.z1z.ab" };
    // Each text is compared on its own, so one mismatch names the text it came from.
    for (auto const* text : kTexts)
        expect_finder_matches_pattern(PatternId::Email, shortcuts::find_address, text);
}

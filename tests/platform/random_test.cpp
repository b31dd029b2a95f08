/*
 * Checks random version-4 UUIDs singly and in bulk, Base64 in the standard and URL alphabets, and
 * SHA-256 through a known digest written in URL-safe Base64.
 */
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "platform/random.hpp"
#include "platform/base64.hpp"
#include "platform/sha256.hpp"

TEST(Random, UuidsAreVersionFourAndDistinct)
{
    // The third group must start with version digit 4 and the fourth with 8, 9, a or b.
    std::regex const shape("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        auto id = platform::random::uuid_v4();
        EXPECT_TRUE(std::regex_match(id, shape)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 200u);
    // Drawn together, across the batch boundary of the generator's calls.
    auto batch = platform::random::uuids_v4(5000);
    ASSERT_EQ(batch.size(), 5000u);
    for (auto const& id : batch) {
        EXPECT_TRUE(std::regex_match(id, shape)) << id;
        seen.insert(id);
    }
    // 5200 means every batch id differs from the others and from the 200 drawn singly.
    EXPECT_EQ(seen.size(), 5200u);
    EXPECT_TRUE(platform::random::uuids_v4(0).empty());
}

TEST(Base64, BothAlphabetsAgainstRfc4648Vectors)
{
    struct Case {
        std::string_view in;
        char const* standard;
        char const* url;
    };
    // The URL alphabet drops the = padding and writes - and _ where the standard one writes + and
    // /, as the last case shows.
    constexpr Case kCases[] = {
        { "", "", "" },
        { "f", "Zg==", "Zg" },
        { "fo", "Zm8=", "Zm8" },
        { "foo", "Zm9v", "Zm9v" },
        { "foobar", "Zm9vYmFy", "Zm9vYmFy" },
        { "\xfb\xff\xbf", "+/+/", "-_-_" },
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.standard);
        EXPECT_EQ(platform::base64::encode(c.in), c.standard);
        EXPECT_EQ(platform::base64::encode_url(c.in), c.url);
    }
}

TEST(Sha256, KnownDigest)
{
    // RFC 7636 appendix B: the S256 challenge of this verifier.
    auto digest = platform::digest::sha256("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
    // The digest's bytes are viewed as chars so the encoder can take them.
    std::string_view bytes(reinterpret_cast<char const*>(digest.data()), digest.size());
    EXPECT_EQ(platform::base64::encode_url(bytes), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

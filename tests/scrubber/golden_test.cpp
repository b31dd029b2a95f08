// Whole messages through the scrub, compared with stored results (ids blanked). The stored
// results were produced by this scrubber and checked by hand against the scrubbing rules; after
// an intended change, regenerate them with VESTRIEL_UPDATE_GOLDEN=1 and review the diff.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "../../bench/scrubber_corpus.hpp"
#include "platform/json.hpp"
#include "platform/json_writer.hpp"
#include "platform/sha256.hpp"
#include "scrubber/support.hpp"

namespace fs = std::filesystem;

namespace {

fs::path golden_dir()
{
    return fs::path(VESTRIEL_SOURCE_DIR) / "tests" / "fixtures" / "scrubber";
}

std::string read_file(fs::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// The scrubbed record as stored: compact JSON, id blanked, one trailing line feed.
std::string scrubbed_text(fs::path const& raw_path)
{
    auto value = platform::json::parse_strict(read_file(raw_path));
    EXPECT_TRUE(value) << raw_path;
    auto raw = pipeline::read_raw_email(*value);
    EXPECT_TRUE(raw) << raw.error();
    auto scrubbed = scrubber_test::scrubber().scrub(*raw);
    EXPECT_TRUE(scrubbed) << scrubbed.error().display();
    scrubbed->id.clear();
    return platform::json::to_json_text(*scrubbed) + "\n";
}

std::vector<fs::path> raw_files()
{
    std::vector<fs::path> files;
    for (auto const& entry : fs::directory_iterator(golden_dir()))
        if (entry.path().string().ends_with(".raw.json"))
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

fs::path expected_path(fs::path raw)
{
    std::string name = raw.filename().string();
    return raw.replace_filename(name.substr(0, name.size() - 9) + ".scrubbed.json");
}

}

TEST(ScrubGolden, WholeMessages)
{
    auto files = raw_files();
    ASSERT_GE(files.size(), 6u);
    bool update = std::getenv("VESTRIEL_UPDATE_GOLDEN") != nullptr;
    for (auto const& raw : files) {
        SCOPED_TRACE(raw.filename().string());
        std::string actual = scrubbed_text(raw);
        if (update)
            std::ofstream(expected_path(raw), std::ios::binary) << actual;
        EXPECT_EQ(actual, read_file(expected_path(raw)));
    }
}

TEST(ScrubGolden, SameFromSeveralThreads)
{
    auto files = raw_files();
    std::vector<std::string> expected;
    for (auto const& raw : files)
        expected.push_back(read_file(expected_path(raw)));
    std::vector<std::jthread> threads;
    std::vector<int> mismatches(4, 0);
    for (std::size_t t = 0; t < mismatches.size(); ++t) {
        threads.emplace_back([&, t] {
            for (std::size_t i = 0; i < files.size(); ++i)
                mismatches[t] += scrubbed_text(files[i]) == expected[i] ? 0 : 1;
        });
    }
    threads.clear();
    for (int count : mismatches)
        EXPECT_EQ(count, 0);
}

// A large generated corpus (the benchmark's) through the scrub, held to the SHA-256 of its
// results: any change to what the scrub produces, however small, shows here. After an intended
// change, regenerate with VESTRIEL_UPDATE_GOLDEN=1, which also writes the full results to
// corpus.scrubbed.jsonl in the temporary folder (not kept) for review.
TEST(ScrubGolden, LargeCorpusDigest)
{
    auto const raws = bench_corpus::generate(1500, 7);
    std::string all;
    for (auto const& raw : raws) {
        auto scrubbed = scrubber_test::scrubber().scrub(raw);
        ASSERT_TRUE(scrubbed) << scrubbed.error().display();
        scrubbed->id.clear();
        all += platform::json::to_json_text(*scrubbed);
        all += '\n';
    }
    std::string digest;
    for (auto byte : platform::digest::sha256(all))
        digest += fmt::format("{:02x}", byte);
    fs::path const stored = golden_dir() / "corpus.sha256";
    if (std::getenv("VESTRIEL_UPDATE_GOLDEN")) {
        std::ofstream(stored, std::ios::binary) << digest << "\n";
        std::ofstream(fs::temp_directory_path() / "corpus.scrubbed.jsonl", std::ios::binary) << all;
    }
    EXPECT_EQ(digest + "\n", read_file(stored));
}

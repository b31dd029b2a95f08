#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <stdio.h>

#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "pipeline/embedder.hpp"
#include "pipeline/model_pair.hpp"
#include "pipeline/ner/model_pass.hpp"
#include "support/temp_folder.hpp"

using pipeline::ModelPair;
using pipeline::PairFile;
using testing_support::TempFolder;
namespace fs = std::filesystem;

namespace {

fs::path fixture(std::string const& name) { return fs::path(VESTRIEL_SOURCE_DIR) / "tests" / "fixtures" / name; }

void write_file(fs::path const& path, std::string const& content)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

}

TEST(ModelPair, OpensBothFilesOrNamesTheMissingOne)
{
    enum class Entry { None, File, Folder, DanglingLink };
    struct Case {
        char const* name;
        bool folder;
        Entry model;
        Entry tokenizer;
        std::optional<PairFile> missing;
    };
    constexpr Case kCases[] = {
        { "no folder", false, Entry::None, Entry::None, PairFile::Model },
        { "empty folder", true, Entry::None, Entry::None, PairFile::Model },
        { "only tokenizer.json", true, Entry::None, Entry::File, PairFile::Model },
        { "only model.onnx", true, Entry::File, Entry::None, PairFile::Tokenizer },
        { "a dangling link as model.onnx", true, Entry::DanglingLink, Entry::File, PairFile::Model },
        { "a dangling link as tokenizer.json", true, Entry::File, Entry::DanglingLink, PairFile::Tokenizer },
        { "both", true, Entry::File, Entry::File, std::nullopt },
        { "a folder named model.onnx: present, fails when read", true, Entry::Folder, Entry::File, std::nullopt },
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.name);
        TempFolder root;
        fs::path folder = root.path() / "model";
        if (c.folder)
            fs::create_directories(folder);
        auto make = [&](Entry entry, char const* name, std::string const& content) {
            switch (entry) {
            case Entry::None: break;
            case Entry::File: write_file(folder / name, content); break;
            case Entry::Folder: fs::create_directory(folder / name); break;
            case Entry::DanglingLink: fs::create_symlink(root.path() / "missing", folder / name); break;
            }
        };
        make(c.model, "model.onnx", "model bytes");
        make(c.tokenizer, "tokenizer.json", "{}");

        auto pair = ModelPair::open(folder);
        if (c.missing) {
            ASSERT_FALSE(pair);
            EXPECT_EQ(pair.error(), *c.missing);
            continue;
        }
        ASSERT_TRUE(pair);
        EXPECT_EQ(pair->read_tokenizer(), "{}");
        auto model = pair->read_model();
        if (c.model == Entry::Folder)
            EXPECT_EQ(model, std::unexpected("cannot read " + (folder / "model.onnx").string() + ": Is a directory"));
        else
            EXPECT_EQ(model, "model bytes");
    }
}

TEST(ModelPair, ReadsThePairItOpenedWhateverTakesTheFolderPlace)
{
    TempFolder root;
    fs::path folder = root.path() / "model";
    std::string const model(200 * 1024 + 7, 'a'); // more than one read
    write_file(folder / "model.onnx", model);
    write_file(folder / "tokenizer.json", "old tokenizer");
    auto opened = ModelPair::open(folder);
    ASSERT_TRUE(opened);

    // A download puts a new pair in the folder's place and removes the old one.
    fs::rename(folder, root.path() / "old");
    write_file(folder / "model.onnx", "new model");
    write_file(folder / "tokenizer.json", "new tokenizer");
    fs::remove_all(root.path() / "old");

    EXPECT_EQ(opened->read_model(), model);
    EXPECT_EQ(opened->read_tokenizer(), "old tokenizer");
    // Read again, the same bytes.
    EXPECT_EQ(opened->read_model(), model);

    auto reopened = ModelPair::open(folder);
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->read_model(), "new model");
    EXPECT_EQ(reopened->read_tokenizer(), "new tokenizer");
}

TEST(ModelPair, LoadersNeverTakeOneFileOfEachPair)
{
    struct Loader {
        char const* name;
        char const* model;
        std::function<bool(fs::path const&)> loads;
    };
    Loader const loaders[] = {
        { "embedder", "onnx/embedder.onnx", [](fs::path const& folder) { return bool(pipeline::Embedder::create(folder, 1)); } },
        { "named entities", "onnx/token_classifier.onnx",
            [](fs::path const& folder) { return bool(pipeline::NerScrubber::from_dir(folder)); } },
    };
    for (auto const& loader : loaders) {
        SCOPED_TRACE(loader.name);
        // Neither pair loads on its own; the model of the first with the tokenizer of the
        // second would.
        TempFolder root;
        fs::path live = root.path() / "live";
        fs::path other = root.path() / "other";
        fs::create_directories(live);
        fs::create_directories(other);
        fs::copy_file(fixture(loader.model), live / "model.onnx");
        write_file(live / "tokenizer.json", R"({"model": 3})");
        fs::copy_file(fixture("onnx/corrupt.onnx"), other / "model.onnx");
        fs::copy_file(fixture("ner/tokenizer.json"), other / "tokenizer.json");

        // Downloads swapping the pair in, one after another, while the model loads.
        std::jthread swapper([&](std::stop_token stop) {
            while (!stop.stop_requested())
                ::renameat2(AT_FDCWD, live.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE);
        });
        for (int attempt = 0; attempt < 40; ++attempt)
            EXPECT_FALSE(loader.loads(live)) << "attempt " << attempt << " loaded one file of each pair";
    }
}

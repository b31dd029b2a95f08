#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pipeline/embedder.hpp"
#include "pipeline/model_pair.hpp"
#include "pipeline/ner/model_pass.hpp"
#include "support/matchers.hpp"
#include "support/temp_folder.hpp"

using pipeline::ModelPair;
using pipeline::PairFile;
using testing::HasSubstr;
using testing_support::IsError;
using testing_support::TempFolder;
namespace fs = std::filesystem;

namespace {

// Fixture paths resolve against the source tree, not the build folder, so the tests read
// checked-in files.
fs::path fixture(std::string const& name) { return fs::path(VESTRIEL_SOURCE_DIR) / "tests" / "fixtures" / name; }

void write_file(fs::path const& path, std::string const& content)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

}

// open checks presence only and reports the model before the tokenizer. Both an absent folder and
// an empty one report Model, and a folder named model.onnx passes open but fails when it is read.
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

        // On failure the error is the PairFile that is missing, not a message.
        auto pair = ModelPair::open(folder);
        if (c.missing) {
            ASSERT_FALSE(pair);
            EXPECT_EQ(pair.error(), *c.missing);
            continue;
        }
        ASSERT_TRUE(pair);
        EXPECT_EQ(pair->read_tokenizer(), "{}");
        auto model = pair->read_model();
        // A folder passes open, so only read_model can find that it is not a regular file.
        if (c.model == Entry::Folder)
            EXPECT_EQ(model, std::unexpected("cannot read " + (folder / "model.onnx").string() + ": not a regular file"));
        else
            EXPECT_EQ(model, "model bytes");
    }
}

// Whatever replaces the folder after open, reads keep returning the bytes of the files that were
// opened, and only a new open sees the new pair.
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

    // The old bytes come back although their folder was deleted, so the opened pair does not look
    // the files up again by path.
    EXPECT_EQ(opened->read_model(), model);
    EXPECT_EQ(opened->read_tokenizer(), "old tokenizer");
    // Read again, the same bytes.
    EXPECT_EQ(opened->read_model(), model);

    // A fresh open follows the path and gets the new pair.
    auto reopened = ModelPair::open(folder);
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->read_model(), "new model");
    EXPECT_EQ(reopened->read_tokenizer(), "new tokenizer");
}

// Each fixture model loads only with the other folder's tokenizer. So a load succeeds only if it
// takes the model from one folder and the tokenizer from the other, which is what this test must
// never see.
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
        // live holds a good model with an unusable tokenizer; other holds a corrupt model with a
        // usable tokenizer.
        fs::copy_file(fixture(loader.model), live / "model.onnx");
        write_file(live / "tokenizer.json", R"({"model": 3})");
        fs::copy_file(fixture("onnx/corrupt.onnx"), other / "model.onnx");
        fs::copy_file(fixture("ner/tokenizer.json"), other / "tokenizer.json");

        // Downloads swapping the pair in, one after another, while the model loads.
        std::jthread swapper([&](std::stop_token stop) {
            while (!stop.stop_requested())
                ::renameat2(AT_FDCWD, live.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE);
        });
        // The jthread destructor requests stop and joins the swapper when each loader's iteration
        // ends.
        for (int attempt = 0; attempt < 40; ++attempt)
            EXPECT_FALSE(loader.loads(live)) << "attempt " << attempt << " loaded one file of each pair";
    }
}

namespace {

// What may stand in a file's place: none of it is read, and nothing waits for a writer.
enum class Stand { Fifo, LinkToDevice, Folder, PastTheLimit };

// An ASSERT failure here returns from this helper only, and the calling test then goes on to its
// own checks.
void make_stand_in(Stand stand, fs::path const& path)
{
    switch (stand) {
    case Stand::Fifo:
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        break;
    case Stand::LinkToDevice:
        // Reading /dev/zero would never reach an end, so it must be refused before any read.
        fs::create_symlink("/dev/zero", path);
        break;
    case Stand::Folder:
        fs::create_directory(path);
        break;
    // ftruncate extends the file without writing data, so a size just over the limit takes no disk
    // space.
    case Stand::PastTheLimit: { // sparse: no disk taken
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(pipeline::kMaxModelFileBytes + 1)), 0);
        ::close(fd);
        break;
    }
    }
}

struct StandCase {
    char const* name;
    Stand stand;
    char const* why; // after "cannot read <path>: "
};

std::string const kPastTheLimit = fmt::format("{} bytes, more than the limit of {} bytes", pipeline::kMaxModelFileBytes + 1, pipeline::kMaxModelFileBytes);

StandCase const kStandCases[] = {
    { "a FIFO", Stand::Fifo, "not a regular file" },
    { "a link to a device", Stand::LinkToDevice, "not a regular file" },
    { "a folder", Stand::Folder, "not a regular file" },
    { "a sparse file past the limit", Stand::PastTheLimit, kPastTheLimit.c_str() },
};

}

TEST(ModelPair, ReadsOnlyRegularFilesWithinTheLimit)
{
    for (auto const& c : kStandCases) {
        for (char const* name : { "model.onnx", "tokenizer.json" }) {
            SCOPED_TRACE(std::string(c.name) + " as " + name);
            TempFolder root;
            fs::path const folder = root.path() / "model";
            fs::create_directories(folder);
            write_file(folder / "model.onnx", "model");
            write_file(folder / "tokenizer.json", "tokenizer");
            fs::remove(folder / name);
            make_stand_in(c.stand, folder / name);
            auto pair = ModelPair::open(folder);
            ASSERT_TRUE(pair);
            bool const model = std::string_view(name) == "model.onnx";
            auto read = model ? pair->read_model() : pair->read_tokenizer();
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error(), fmt::format("cannot read {}: {}", (folder / name).string(), c.why));
            EXPECT_EQ(model ? pair->read_tokenizer() : pair->read_model(), model ? "tokenizer" : "model");
            // read_file on the path alone gives the same refusal as reading through the pair.
            auto alone = ModelPair::read_file(folder / name);
            ASSERT_FALSE(alone);
            EXPECT_EQ(alone.error(), read.error());
        }
    }
}

// Every case is run through both loaders. The error kind must be the loader's own, Embed or Scrub,
// and the message must contain why.
TEST(ModelPair, LoadersRefuseWhatTheApplicationCannotUse)
{
    // Every case without tokenizer text uses the NER fixture tokenizer.
    std::string const tokenizer_text = [] {
        std::ifstream in(fixture("ner/tokenizer.json"), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }();
    struct Case {
        char const* name;
        char const* model;      // a fixture, or null for the stand-in
        std::optional<Stand> stand;
        char const* tokenizer;  // the text, or null for the fixture's
        char const* why;        // in the error text
    };
    Case const cases[] = {
        { "external data at an absolute path", "onnx/external_absolute.onnx", {}, nullptr,
            "tensor `table` keeps its data in another file (external data)" },
        { "external data out of the model's folder", "onnx/external_outside.onnx", {}, nullptr, "tensor `table` keeps its data in another file" },
        { "external data beside the model", "onnx/external_inside.onnx", {}, nullptr, "tensor `table` keeps its data in another file" },
        { "external data in a Constant", "onnx/external_constant.onnx", {}, nullptr, "tensor `table` keeps its data in another file" },
        { "a graph without inputs", "onnx/no_inputs.onnx", {}, nullptr, "the model has no input `input_ids`" },
        { "a graph without attention_mask", "onnx/int32_input.onnx", {}, nullptr, "the model has no input `attention_mask`" },
        { "a FIFO for the model", nullptr, Stand::Fifo, nullptr, "not a regular file" },
        { "a model past the limit", nullptr, Stand::PastTheLimit, nullptr, kPastTheLimit.c_str() },
        { "a tokenizer of an empty model", "onnx/token_classifier.onnx", {}, R"({"model":{}})", "model: missing `type`" },
        { "an empty BPE model", "onnx/token_classifier.onnx", {}, R"({"model":{"type":"BPE","vocab":{},"merges":[]}})",
            "unsupported model type `BPE`" },
        { "a WordPiece vocabulary as a list", "onnx/token_classifier.onnx", {}, R"({"model":{"type":"WordPiece","vocab":["[UNK]"]}})",
            "model: expected an object `vocab`" },
    };
    struct Loader {
        char const* name;
        app::ErrorKind kind;
        std::function<app::Result<bool>(fs::path const&)> load;
    };
    // Reduces a loader's result to success or its error, so both loaders fit one Result<bool>
    // signature.
    auto loaded = [](auto result) -> app::Result<bool> {
        if (!result)
            return std::unexpected(result.error());
        return true;
    };
    Loader const loaders[] = {
        { "embedder", app::ErrorKind::Embed, [&](fs::path const& folder) { return loaded(pipeline::Embedder::create(folder, 1)); } },
        { "named entities", app::ErrorKind::Scrub, [&](fs::path const& folder) { return loaded(pipeline::NerScrubber::from_dir(folder)); } },
    };
    for (auto const& loader : loaders) {
        for (auto const& c : cases) {
            SCOPED_TRACE(std::string(loader.name) + ", " + c.name);
            TempFolder root;
            fs::path const folder = root.path() / "model";
            fs::create_directories(folder);
            if (c.model)
                fs::copy_file(fixture(c.model), folder / "model.onnx");
            else
                make_stand_in(*c.stand, folder / "model.onnx");
            write_file(folder / "tokenizer.json", c.tokenizer ? c.tokenizer : tokenizer_text);
            auto result = loader.load(folder);
            ASSERT_THAT(result, IsError(loader.kind));
            EXPECT_THAT(result.error().message(), HasSubstr(c.why));
        }
    }
}

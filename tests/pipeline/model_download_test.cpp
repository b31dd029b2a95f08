/*
 * Tests the model download pipeline against a local fake model hub: where the embedding and NER
 * model folders are placed, when a folder counts as downloaded, and how a download fetches
 * model.onnx and tokenizer.json, checks them and installs them. The ModelDownload fixture gives
 * each test a temporary application folder, a hub whose answer for each path the test sets with
 * serve, and a recorder that appends every progress callback to m_calls. A test sets hub answers
 * first, then calls download, then checks the installed files, the hub's request log and the
 * recorded progress. Failure tests check the error kind, the exact or prefixed message text, and
 * that the pair installed before the call stays whole with nothing left beside it.
 */
#include <algorithm>
#include <chrono>
#include <functional>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pipeline/model_download.hpp"
#include "platform/http.hpp"
#include "support/matchers.hpp"
#include "support/model_hub_fake.hpp"
#include "support/temp_folder.hpp"

using app::ErrorKind;
using pipeline::ModelLocations;
using pipeline::ModelManager;
using pipeline::NerModelManager;
using testing_support::IsError;
using testing_support::ModelHubFake;
using testing_support::TempFolder;
namespace fs = std::filesystem;

namespace {

// Gives nullopt when the file cannot be opened, so a missing file is unequal to any expected text
// but equal to a nullopt expectation, as model_after in the failure table allows.
std::optional<std::string> read_file(fs::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(fs::path const& path, std::string const& content)
{
    fs::create_directories(path.parent_path());
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before any later read of it.
    std::ofstream(path, std::ios::binary) << content;
}

// One recorded progress callback: the byte count so far and the announced total, where a total of
// 0 means no length was announced. The defaulted == lets whole calls be compared.
struct Call {
    std::uint64_t downloaded;
    std::uint64_t total;
    bool operator==(Call const&) const = default;
};

// The progress calls cut into one run per file: a run ends where the count stops growing.
std::vector<std::vector<Call>> runs_of(std::vector<Call> const& calls)
{
    std::vector<std::vector<Call>> runs;
    for (auto const& call : calls) {
        // A count that does not exceed the previous call's count starts a new run. For example,
        // counts 10, 20, 5, 15 give the runs [10, 20] and [5, 15]; a repeated count also starts a
        // new run.
        if (runs.empty() || call.downloaded <= runs.back().back().downloaded)
            runs.emplace_back();
        runs.back().push_back(call);
    }
    return runs;
}

// Each test gets a fresh temporary folder, a fresh fake hub and an empty call log.
class ModelDownload : public ::testing::Test {
protected:
    // Builds the locations from the temporary application folder and the fake hub's base URL, so
    // no test touches a real user folder or a remote hub.
    ModelLocations locations() const { return { m_folder.path() / "app", m_hub.base_url() }; }
    // Expected install folders, checked against what download returns and what it writes.
    fs::path embedding_dir() const { return m_folder.path() / "app" / "models" / "minilm-l6-v2"; }
    fs::path ner_dir() const { return m_folder.path() / "app" / "models" / "ner"; }

    // The callback captures this, so it must not be called after the fixture is destroyed.
    pipeline::ProgressCallback recorder()
    {
        return [this](std::uint64_t downloaded, std::uint64_t total) { m_calls.push_back({ downloaded, total }); };
    }

    TempFolder m_folder;
    ModelHubFake m_hub;
    // Every progress call of every download in the test, in order; runs_of splits it into per-file
    // runs.
    std::vector<Call> m_calls;
};

// Files that load: the download checks what it receives before it installs it.
std::string const& kModelBytes = testing_support::fixture_model();
std::string const& kTokenizerText = testing_support::fixture_tokenizer();

}

// model_dir only derives paths. Given no data folder it falls back to a path relative to the
// current folder, and it never creates the folder.
TEST(ModelStore, FoldersUnderTheApplicationFolder)
{
    struct Case {
        char const* name;
        std::optional<fs::path> app_data;
        char const* embedding;
        char const* ner;
    };
    Case const cases[] = {
        { "user data folder", fs::path("/home/a/.local/share/com.vestriel.app"),
            "/home/a/.local/share/com.vestriel.app/models/minilm-l6-v2", "/home/a/.local/share/com.vestriel.app/models/ner" },
        { "no home: relative to the current folder", std::nullopt,
            "./com.vestriel.app/models/minilm-l6-v2", "./com.vestriel.app/models/ner" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Derives the application folder from an optional data folder; the nullopt case gives the
        // relative "./" form.
        ModelLocations where { ModelLocations::app_folder_from(c.app_data) };
        EXPECT_EQ(ModelManager::model_dir(where).string(), c.embedding);
        EXPECT_EQ(NerModelManager::model_dir(where).string(), c.ner);
        // Computing the model paths must not create anything on disk.
        EXPECT_FALSE(fs::exists(where.app_folder));
    }

    TempFolder data;
    // While xdg is in scope XDG_DATA_HOME points at the temporary folder, and the argument-less
    // model_dir is expected to resolve under it.
    testing_support::ScopedEnvironment xdg("XDG_DATA_HOME", data.path().string());
    EXPECT_EQ(ModelManager::model_dir(), data.path() / "com.vestriel.app" / "models" / "minilm-l6-v2");
    EXPECT_EQ(NerModelManager::model_dir(), data.path() / "com.vestriel.app" / "models" / "ner");
}

// is_downloaded needs an entry under both names. A folder named model.onnx counts, but a dangling
// link does not, because the check follows links to their targets.
TEST(ModelStore, IsDownloadedWhenBothEntriesExist)
{
    enum class Entry { None, File, Folder, DanglingLink, LinkToFile };
    struct Case {
        char const* name;
        Entry model;
        Entry tokenizer;
        bool downloaded;
    };
    constexpr Case kCases[] = {
        { "nothing", Entry::None, Entry::None, false },
        { "only tokenizer.json", Entry::None, Entry::File, false },
        { "only model.onnx", Entry::File, Entry::None, false },
        { "both files", Entry::File, Entry::File, true },
        { "a folder named model.onnx", Entry::Folder, Entry::File, true },
        { "a dangling link as model.onnx", Entry::DanglingLink, Entry::File, false },
        { "a dangling link as tokenizer.json", Entry::File, Entry::DanglingLink, false },
        { "links to files", Entry::LinkToFile, Entry::LinkToFile, true },
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        ModelLocations where { folder.path() };
        fs::path dir = ModelManager::model_dir(where);
        fs::create_directories(dir);
        auto make = [&](Entry entry, char const* name) {
            fs::path path = dir / name;
            switch (entry) {
            case Entry::None: break;
            case Entry::File: write_file(path, "x"); break;
            case Entry::Folder: fs::create_directory(path); break;
            // The link points at a path that is never created, so following it finds nothing.
            case Entry::DanglingLink: fs::create_symlink(folder.path() / "missing", path); break;
            case Entry::LinkToFile:
                // The link target lies outside the model folder, so only the link itself sits
                // under the model name.
                write_file(folder.path() / (std::string(name) + ".target"), "x");
                fs::create_symlink(folder.path() / (std::string(name) + ".target"), path);
                break;
            }
        };
        make(c.model, "model.onnx");
        make(c.tokenizer, "tokenizer.json");
        EXPECT_EQ(ModelManager::is_downloaded(where), c.downloaded);
        // The NER folder is separate, so an embedding pair never makes the NER model count as
        // downloaded.
        EXPECT_FALSE(NerModelManager::is_downloaded(where));
    }
}

// The model is reached through a redirect to a CDN path with an announced length. The tokenizer
// comes chunked in two pieces, the first 100 characters and then the rest, so its length is never
// announced.
TEST_F(ModelDownload, FetchesBothFilesWithCountsRestartingPerFile)
{
    m_hub.serve(testing_support::kEmbeddingModelPath, ModelHubFake::redirect("/cdn/model-blob"));
    m_hub.serve("/cdn/model-blob", ModelHubFake::file(kModelBytes));
    m_hub.serve(testing_support::kEmbeddingTokenizerPath,
        ModelHubFake::chunked({ kTokenizerText.substr(0, 100), kTokenizerText.substr(100) }));

    EXPECT_FALSE(ModelManager::is_downloaded(locations()));
    auto folder = ModelManager::download(recorder(), locations());
    ASSERT_TRUE(folder) << folder.error().display();
    EXPECT_EQ(*folder, embedding_dir());
    EXPECT_TRUE(ModelManager::is_downloaded(locations()));
    EXPECT_EQ(read_file(embedding_dir() / "model.onnx"), kModelBytes);
    EXPECT_EQ(read_file(embedding_dir() / "tokenizer.json"), kTokenizerText);
    // No .part file may survive a successful download.
    EXPECT_FALSE(fs::exists(embedding_dir() / "model.onnx.part"));
    EXPECT_FALSE(fs::exists(embedding_dir() / "tokenizer.json.part"));
    // The request order shows the model is fetched first, its redirect is followed, and only then
    // is the tokenizer fetched.
    EXPECT_EQ(m_hub.targets(), (std::vector<std::string> { testing_support::kEmbeddingModelPath, "/cdn/model-blob",
                                   testing_support::kEmbeddingTokenizerPath }));
    for (auto const& request : m_hub.requests()) {
        EXPECT_EQ(request.method, "GET");
        // The header is expected empty, so the hub is not asked for a compressed body and the
        // bytes received are the file's bytes.
        EXPECT_EQ(request.header("Accept-Encoding"), "");
    }

    // Two runs show the count restarts from the beginning for the second file instead of adding to
    // the first.
    auto runs = runs_of(m_calls);
    ASSERT_EQ(runs.size(), 2u);
    for (auto const& call : runs[0])
        EXPECT_EQ(call.total, kModelBytes.size()); // announced
    for (auto const& call : runs[1])
        EXPECT_EQ(call.total, 0u); // chunked: nothing announced
    EXPECT_EQ(runs[0].back().downloaded, kModelBytes.size());
    EXPECT_EQ(runs[1].back().downloaded, kTokenizerText.size());
}

// The NER model is served without an announced length, and each NER file comes from its own hub
// path.
TEST_F(ModelDownload, NerFilesComeFromTheirOwnPaths)
{
    m_hub.serve(testing_support::kNerModelPath, ModelHubFake::unannounced(kModelBytes));
    m_hub.serve(testing_support::kNerTokenizerPath, ModelHubFake::file(kTokenizerText));
    auto folder = NerModelManager::download(recorder(), locations());
    ASSERT_TRUE(folder) << folder.error().display();
    EXPECT_EQ(*folder, ner_dir());
    EXPECT_TRUE(NerModelManager::is_downloaded(locations()));
    // A NER download must not make the embedding folder count as downloaded.
    EXPECT_FALSE(ModelManager::is_downloaded(locations()));
    EXPECT_EQ(read_file(ner_dir() / "model.onnx"), kModelBytes);
    EXPECT_EQ(read_file(ner_dir() / "tokenizer.json"), kTokenizerText);
    // The last call belongs to the tokenizer. Its length is announced, so the total equals the
    // size and the count reaches it.
    EXPECT_EQ(m_calls.back(), (Call { kTokenizerText.size(), kTokenizerText.size() }));
}

// Present files are fetched again, not kept. The old files are 100 bytes longer than the new ones,
// so an exact match also shows no old tail remains.
TEST_F(ModelDownload, PresentModelIsFetchedAgainAndReplaced)
{
    write_file(embedding_dir() / "model.onnx", std::string(kModelBytes.size() + 100, 'm'));
    write_file(embedding_dir() / "tokenizer.json", std::string(kTokenizerText.size() + 100, 't'));
    m_hub.serve(testing_support::kEmbeddingModelPath, ModelHubFake::file(kModelBytes));
    m_hub.serve(testing_support::kEmbeddingTokenizerPath, ModelHubFake::file(kTokenizerText));
    ASSERT_TRUE(ModelManager::download(recorder(), locations()));
    EXPECT_EQ(read_file(embedding_dir() / "model.onnx"), kModelBytes);
    EXPECT_EQ(read_file(embedding_dir() / "tokenizer.json"), kTokenizerText);
    // Exactly two requests: one per file, with no redirect involved.
    EXPECT_EQ(m_hub.targets().size(), 2u);
}

// Every bad answer is tried for each model. An installed good pair is written first, the bad
// answer is served for one file and a good one for the other. After the failure the old pair must
// be intact and models/ must hold only that model's folder.
TEST_F(ModelDownload, OnlyAWorkingPairReplacesTheInstalledOne)
{
    using Answer = ModelHubFake::Answer;
    enum class File { Model, Tokenizer };
    enum class Only { Both, Ner };
    struct Case {
        char const* name;
        File file;
        Answer answer;
        char const* http; // the status failure after "HTTP error for <url>: "; null when the body is refused
        char const* why;  // in the reason a body is refused
        // Cases marked Ner run only against the NER model and are skipped for the embedding model.
        Only only = Only::Both;
    };
    std::string const page = "<html><body><h1>Sign in to continue</h1></body></html>";
    // A 302 with a body but no Location header, so there is nowhere to follow it to.
    std::string const moved = fmt::format("HTTP/1.1 302 Found\r\nContent-Type: text/html\r\nContent-Length: {}\r\n\r\n{}", page.size(), page);
    std::string const no_content = "HTTP/1.1 204 No Content\r\n\r\n";
    // Loads a named ONNX file from the test fixtures and serves it as a complete file.
    auto model_file = [](char const* name) { return ModelHubFake::file(testing_support::fixture_bytes(fmt::format("onnx/{}", name))); };
    // Cases with http set expect an exact status message. The others expect a message saying the
    // received body was refused, with why somewhere after its prefix; an empty why checks the
    // prefix only.
    Case const cases[] = {
        { "model: redirect without a Location", File::Model, ModelHubFake::raw(moved), "status 302, not 200 with the file", nullptr },
        { "model: 200 without a body", File::Model, ModelHubFake::file(""), "an empty body, not the file", nullptr },
        { "model: 204", File::Model, ModelHubFake::raw(no_content), "status 204, not 200 with the file", nullptr },
        { "model: an HTML page", File::Model, ModelHubFake::file(page), nullptr, "" },
        { "model: a tokenizer", File::Model, ModelHubFake::file(kTokenizerText), nullptr, "" },
        { "model: external data at an absolute path", File::Model, model_file("external_absolute.onnx"), nullptr,
            "tensor `table` keeps its data in another file (external data)" },
        { "model: external data out of its folder", File::Model, model_file("external_outside.onnx"), nullptr,
            "tensor `table` keeps its data in another file (external data)" },
        { "model: a graph without inputs", File::Model, model_file("no_inputs.onnx"), nullptr, "the model has no input `input_ids`" },
        { "model: no attention_mask", File::Model, model_file("int32_input.onnx"), nullptr, "the model has no input `attention_mask`" },
        { "model: a first output of 4 dimensions", File::Model, model_file("embedder_4d.onnx"), nullptr,
            "the model's first output `widened` has 4 dimensions, not " },
        { "model: a first output of 2 dimensions", File::Model, model_file("embedder_2d.onnx"), nullptr,
            "the model's first output `sentence_embedding` has 2 dimensions, not 3", Only::Ner },
        { "tokenizer: redirect without a Location", File::Tokenizer, ModelHubFake::raw(moved), "status 302, not 200 with the file", nullptr },
        { "tokenizer: 200 without a body", File::Tokenizer, ModelHubFake::unannounced(""), "an empty body, not the file", nullptr },
        { "tokenizer: 204", File::Tokenizer, ModelHubFake::raw(no_content), "status 204, not 200 with the file", nullptr },
        { "tokenizer: an HTML page", File::Tokenizer, ModelHubFake::file(page), nullptr, "tokenizer: " },
        { "tokenizer: JSON without a model", File::Tokenizer, ModelHubFake::file(R"({"version":"1.0","model":[]})"), nullptr, "tokenizer: " },
        { "tokenizer: an empty model", File::Tokenizer, ModelHubFake::file(R"({"model":{}})"), nullptr, "model: missing `type`" },
        { "tokenizer: an empty BPE model", File::Tokenizer, ModelHubFake::file(R"({"model":{"type":"BPE","vocab":{},"merges":[]}})"),
            nullptr, "unsupported model type `BPE`" },
        { "tokenizer: a WordPiece vocabulary as a list", File::Tokenizer,
            ModelHubFake::file(R"({"model":{"type":"WordPiece","unk_token":"[UNK]","vocab":["[UNK]","a"]}})"), nullptr,
            "model: expected an object `vocab`" },
    };
    // What differs between the two models: the install folder, the hub paths, the message prefix
    // and the download call.
    struct Model {
        char const* name;
        char const* prefix; // of its own texts
        fs::path folder;
        char const* model_path;
        char const* tokenizer_path;
        std::function<app::Result<fs::path>()> download;
        bool ner;
    };
    Model const models[] = {
        { "embedding", "", embedding_dir(), testing_support::kEmbeddingModelPath, testing_support::kEmbeddingTokenizerPath,
            [&] { return ModelManager::download(recorder(), locations()); }, false },
        { "named entities", "NER ", ner_dir(), testing_support::kNerModelPath, testing_support::kNerTokenizerPath,
            [&] { return NerModelManager::download(recorder(), locations()); }, true },
    };
    for (auto const& model : models) {
        for (auto const& c : cases) {
            // Skips NER-only cases for the embedding model.
            if (c.only == Only::Ner && !model.ner)
                continue;
            SCOPED_TRACE(std::string(model.name) + ", " + c.name);
            // Clears the whole application folder so each case starts from only the freshly
            // written good pair.
            fs::remove_all(m_folder.path() / "app");
            write_file(model.folder / "model.onnx", kModelBytes);
            write_file(model.folder / "tokenizer.json", kTokenizerText);
            bool on_model = c.file == File::Model;
            // The bad answer goes to the file under test and a good answer to the other one, so
            // the failure can only come from the file under test.
            m_hub.serve(model.model_path, on_model ? c.answer : ModelHubFake::file(kModelBytes));
            m_hub.serve(model.tokenizer_path, on_model ? ModelHubFake::file(kTokenizerText) : c.answer);

            auto failed = model.download();
            ASSERT_THAT(failed, IsError(ErrorKind::ModelDownload));
            // The URL named in the message is that of the file whose answer was bad.
            std::string url = m_hub.url(on_model ? model.model_path : model.tokenizer_path);
            if (c.http) {
                EXPECT_EQ(failed.error().message(), "HTTP error for " + url + ": " + c.http);
            } else {
                // The prefix names the file, the URL, and for NER the "NER " prefix, so it shows
                // which file of which model was refused.
                std::string start = on_model ? fmt::format("{}model.onnx from {} is not a usable ONNX model: ", model.prefix, url)
                                             : fmt::format("{}tokenizer.json from {} is not a usable tokenizer: ", model.prefix, url);
                EXPECT_TRUE(failed.error().message().starts_with(start)) << failed.error().message();
                // The search starts after the prefix, so why cannot be matched by text inside the
                // prefix itself.
                EXPECT_NE(failed.error().message().find(c.why, start.size()), std::string::npos) << failed.error().message();
            }
            // The installed pair is whole and nothing is left beside it.
            EXPECT_EQ(read_file(model.folder / "model.onnx"), kModelBytes);
            EXPECT_EQ(read_file(model.folder / "tokenizer.json"), kTokenizerText);
            // Any staging folder left next to the model folder would show up here and fail the
            // comparison.
            std::vector<fs::path> entries(fs::directory_iterator(m_folder.path() / "app" / "models"), fs::directory_iterator());
            EXPECT_EQ(entries, std::vector<fs::path> { model.folder });
        }
    }
}

// The announced length bounds the download both ways: too large is refused up front, too few bytes
// fail, and extra bytes are not part of the file.
TEST_F(ModelDownload, AnnouncedLengthIsTheExactLength)
{
    std::string model_url = m_hub.url(testing_support::kEmbeddingModelPath);
    // A length beyond any model file fails before a byte is written.
    m_hub.serve(testing_support::kEmbeddingModelPath, ModelHubFake::announced(std::uint64_t { 1 } << 50, "short"));
    auto failed = ModelManager::download(recorder(), locations());
    ASSERT_THAT(failed, IsError(ErrorKind::ModelDownload));
    EXPECT_EQ(failed.error().message(),
        "Download stream error: " + model_url + " announced 1125899906842624 bytes, more than the limit of 2147483648 bytes");
    EXPECT_FALSE(fs::exists(embedding_dir() / "model.onnx"));
    EXPECT_TRUE(m_calls.empty());

    // Fewer bytes than announced, the connection then closed: a failed download.
    m_hub.serve(testing_support::kEmbeddingModelPath, ModelHubFake::announced(100, "short"));
    failed = ModelManager::download(recorder(), locations());
    ASSERT_THAT(failed, IsError(ErrorKind::ModelDownload));
    EXPECT_TRUE(failed.error().message().starts_with("Download stream error: request to " + model_url + " failed: Transferred a partial file"))
        << failed.error().message();
    EXPECT_FALSE(fs::exists(embedding_dir() / "model.onnx"));

    // Bytes after the announced length are not part of the body (HTTP frames it by the
    // length): the announced bytes are the file.
    m_hub.serve(testing_support::kEmbeddingModelPath, ModelHubFake::announced(kModelBytes.size(), kModelBytes + "and more"));
    m_hub.serve(testing_support::kEmbeddingTokenizerPath, ModelHubFake::file(kTokenizerText));
    ASSERT_TRUE(ModelManager::download(recorder(), locations()));
    EXPECT_EQ(read_file(embedding_dir() / "model.onnx"), kModelBytes);
}

// Calls download_file directly with a client whose stall timeout is one second. The server
// announces 1000 bytes, sends the 14 bytes of "the first part" and then sends nothing more.
TEST_F(ModelDownload, StalledTransferFailsAndKeepsTheOldFile)
{
    write_file(embedding_dir() / "model.onnx", "earlier model");
    std::string url = m_hub.url(testing_support::kEmbeddingModelPath);
    m_hub.serve(testing_support::kEmbeddingModelPath, ModelHubFake::stalled(1000, "the first part"));
    platform::http::Options client;
    client.stall_timeout = std::chrono::seconds(1);
    auto started = std::chrono::steady_clock::now();
    // The download writes to a .part file first, so the old model.onnx must survive the failure.
    auto failed = ModelManager::download_file(client, url, embedding_dir() / "model.onnx", recorder());
    ASSERT_THAT(failed, IsError(ErrorKind::ModelDownload));
    EXPECT_TRUE(failed.error().message().starts_with("Download stream error: request to " + url + " failed: Timeout was reached"))
        << failed.error().message();
    // The 20-second bound is far above the one-second stall timeout, so passing shows the stall
    // setting, not some longer wait, ended the transfer.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    EXPECT_EQ(read_file(embedding_dir() / "model.onnx"), "earlier model");
    EXPECT_FALSE(fs::exists(embedding_dir() / "model.onnx.part"));
    ASSERT_FALSE(m_calls.empty());
    // The last progress reports the 14 bytes received out of the 1000 announced.
    EXPECT_EQ(m_calls.back(), (Call { 14, 1000 }));
}

// Both files go into a staging folder beside the model folder, and the old pair is replaced only
// when both succeed. A staging folder left by an earlier run is removed by the next one.
TEST_F(ModelDownload, PairIsReplacedTogether)
{
    write_file(embedding_dir() / "model.onnx", "old model");
    write_file(embedding_dir() / "tokenizer.json", "old tokenizer");
    // Left by a run that was killed: it holds nothing that counts and goes with the next run.
    write_file(m_folder.path() / "app" / "models" / ".minilm-l6-v2.incoming-Ab12Cd" / "model.onnx", "half");

    // The new model arrives, the tokenizer is cut off: the old pair stays, whole.
    m_hub.serve(testing_support::kEmbeddingModelPath, ModelHubFake::file(kModelBytes));
    // The tokenizer announces 50 bytes and sends 5, so it fails after the model has already
    // arrived.
    m_hub.serve(testing_support::kEmbeddingTokenizerPath, ModelHubFake::announced(50, "{\"cut"));
    ASSERT_THAT(ModelManager::download(recorder(), locations()), IsError(ErrorKind::ModelDownload));
    EXPECT_EQ(read_file(embedding_dir() / "model.onnx"), "old model");
    EXPECT_EQ(read_file(embedding_dir() / "tokenizer.json"), "old tokenizer");
    // The old pair still counts as downloaded after the failed run.
    EXPECT_TRUE(ModelManager::is_downloaded(locations()));
    auto entries = [&] {
        std::vector<std::string> names;
        for (auto const& entry : fs::directory_iterator(m_folder.path() / "app" / "models"))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    // Only the model folder remains: the leftover staging folder and this run's own staging folder
    // are both gone.
    EXPECT_EQ(entries(), std::vector<std::string> { "minilm-l6-v2" });

    // Both complete: both replaced, nothing else left beside the folder or in it.
    m_hub.serve(testing_support::kEmbeddingTokenizerPath, ModelHubFake::file(kTokenizerText));
    ASSERT_TRUE(ModelManager::download(recorder(), locations()));
    EXPECT_EQ(read_file(embedding_dir() / "model.onnx"), kModelBytes);
    EXPECT_EQ(read_file(embedding_dir() / "tokenizer.json"), kTokenizerText);
    EXPECT_EQ(entries(), std::vector<std::string> { "minilm-l6-v2" });
    std::vector<std::string> inside;
    for (auto const& entry : fs::directory_iterator(embedding_dir()))
        inside.push_back(entry.path().filename().string());
    std::sort(inside.begin(), inside.end());
    // After success the folder holds exactly the two files, with no .part or other leftovers.
    EXPECT_EQ(inside, (std::vector<std::string> { "model.onnx", "tokenizer.json" }));
}

// Starts each case with only an old model.onnx installed. Status failures, broken bodies and a
// missing answer must all leave it as it was, with no tokenizer and no .part files.
TEST_F(ModelDownload, FailuresLeaveTheFilesAsTheyWere)
{
    using Answer = ModelHubFake::Answer;
    struct Case {
        char const* name;
        Answer model;
        Answer tokenizer;
        // The expected message; a trailing "*" asks only for that prefix (curl's details vary
        // between its versions).
        std::string message;
        std::optional<std::string> model_after;     // contents of model.onnx afterwards
    };
    std::string model_url = m_hub.url(testing_support::kEmbeddingModelPath);
    std::string tokenizer_url = m_hub.url(testing_support::kEmbeddingTokenizerPath);
    Case const cases[] = {
        { "404 for model.onnx", ModelHubFake::status(404), ModelHubFake::file("{}"),
            "HTTP error for " + model_url + ": The requested URL returned error: 404", "earlier model" },
        { "500 after a redirect", ModelHubFake::redirect("/cdn/blob"), ModelHubFake::file("{}"),
            "HTTP error for " + model_url + ": The requested URL returned error: 500", "earlier model" },
        { "dropped mid-body", ModelHubFake::announced(100, "the first part"), ModelHubFake::file("{}"),
            "Download stream error: request to " + model_url + " failed: Transferred a partial file: *",
            "earlier model" },
        { "dropped after the head", ModelHubFake::announced(100, ""), ModelHubFake::file("{}"),
            "Download stream error: request to " + model_url + " failed: Transferred a partial file: *",
            "earlier model" },
        { "no answer at all", [](testing_support::HttpConnection&) {}, ModelHubFake::file("{}"),
            "HTTP request failed for " + model_url + ": request to " + model_url + " failed: Server returned nothing (no headers, no data)*",
            "earlier model" },
        { "tokenizer fails: the new model.onnx does not replace the old", ModelHubFake::file(kModelBytes), ModelHubFake::status(500),
            "HTTP error for " + tokenizer_url + ": The requested URL returned error: 500", "earlier model" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Resets the application folder so each case starts from the same single old file.
        fs::remove_all(m_folder.path() / "app");
        write_file(embedding_dir() / "model.onnx", "earlier model");
        m_hub.serve(testing_support::kEmbeddingModelPath, c.model);
        // Only the redirect case reaches this path, and it answers 500 there; the message still
        // names the original model URL.
        m_hub.serve("/cdn/blob", ModelHubFake::status(500));
        m_hub.serve(testing_support::kEmbeddingTokenizerPath, c.tokenizer);

        auto failed = ModelManager::download(recorder(), locations());
        ASSERT_THAT(failed, IsError(ErrorKind::ModelDownload));
        // A trailing "*" turns the check into a prefix match on the message without the star.
        if (c.message.ends_with('*'))
            EXPECT_TRUE(failed.error().message().starts_with(c.message.substr(0, c.message.size() - 1))) << failed.error().message();
        else
            EXPECT_EQ(failed.error().message(), c.message);
        EXPECT_EQ(read_file(embedding_dir() / "model.onnx"), c.model_after);
        // No tokenizer was installed before, and a failed run must not leave one, so the folder
        // never counts as downloaded.
        EXPECT_FALSE(fs::exists(embedding_dir() / "tokenizer.json"));
        EXPECT_FALSE(fs::exists(embedding_dir() / "model.onnx.part"));
        EXPECT_FALSE(fs::exists(embedding_dir() / "tokenizer.json.part"));
        EXPECT_FALSE(ModelManager::is_downloaded(locations()));
    }
}

// The hub is created and destroyed inside the block, so its URL is one where nothing answers any
// more.
TEST_F(ModelDownload, UnreachableHubIsARequestFailure)
{
    std::string hub;
    {
        ModelHubFake gone;
        hub = gone.base_url();
    }
    // The base URL ends in a slash, yet the expected URL is hub plus the path, so the joined URL
    // must not show the base's trailing slash.
    ModelLocations where { m_folder.path() / "app", hub + "/" };
    auto failed = NerModelManager::download(recorder(), where);
    ASSERT_THAT(failed, IsError(ErrorKind::ModelDownload));
    std::string url = hub + testing_support::kNerModelPath;
    EXPECT_TRUE(failed.error().message().starts_with("HTTP request failed for " + url + ": request to " + url + " failed: Couldn't connect to server"))
        << failed.error().message();
    // The NER folder is created before any request is made, so it exists even though the
    // connection failed.
    EXPECT_TRUE(fs::is_directory(ner_dir()));
    // No progress is reported when no connection was made.
    EXPECT_TRUE(m_calls.empty());
}

// A file where the models folder should be makes folder creation fail with the OS reason. The
// second half shows that a non-empty folder in place of model.onnx is replaced by the downloaded
// file.
TEST_F(ModelDownload, FileSystemFailuresNameThePath)
{
    m_hub.serve(testing_support::kEmbeddingModelPath, ModelHubFake::file(kModelBytes));
    m_hub.serve(testing_support::kEmbeddingTokenizerPath, ModelHubFake::file(kTokenizerText));
    m_hub.serve(testing_support::kNerModelPath, ModelHubFake::file(kModelBytes));
    m_hub.serve(testing_support::kNerTokenizerPath, ModelHubFake::file(kTokenizerText));

    // "models" is a file, so neither model folder can be made.
    write_file(m_folder.path() / "app" / "models", "not a folder");
    auto embedding = ModelManager::download(recorder(), locations());
    EXPECT_EQ(embedding.error().message(), "Failed to create model directory " + embedding_dir().string() + ": Not a directory");
    auto ner = NerModelManager::download(recorder(), locations());
    // The NER message says "NER model directory", which tells it apart from the embedding one.
    EXPECT_EQ(ner.error().message(), "Failed to create NER model directory " + ner_dir().string() + ": Not a directory");
    // Both downloads fail before any request reaches the hub.
    EXPECT_TRUE(m_hub.targets().empty());

    // A folder where a file goes counts as present and goes with the old pair.
    fs::remove(m_folder.path() / "app" / "models");
    // The folder under model.onnx has content of its own, so replacing it needs a recursive
    // removal.
    fs::create_directories(embedding_dir() / "model.onnx" / "inner");
    ASSERT_TRUE(ModelManager::download(recorder(), locations()));
    EXPECT_EQ(read_file(embedding_dir() / "model.onnx"), kModelBytes);
}

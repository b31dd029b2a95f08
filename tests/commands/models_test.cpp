/*
 * Tests the model download and status commands against a ModelHubFake that serves fixture files.
 * XDG_DATA_HOME points at a fresh folder, so models land under its com.vestriel.app/models
 * directory. The ModelCommands fixture makes the temporary folder, the hub, the environment
 * override and then the Backend, whose model_hub override is the hub's base URL. The tests compare
 * status JSON and the nested error texts exactly. They read the progress events from the backend's
 * recording sink and check that a failed download leaves an installed model in place. A last test
 * checks how cmd::path_text turns invalid UTF-8 bytes into replacement characters.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/models.hpp"
#include "platform/json.hpp"
#include "platform/json_writer.hpp"
#include "support/harness.hpp"
#include "support/model_hub_fake.hpp"
#include "support/temp_folder.hpp"

using app::Reply;
using testing_support::Backend;
using testing_support::ModelHubFake;
using testing_support::ScopedEnvironment;
using testing_support::TempFolder;
namespace fs = std::filesystem;

namespace {

// A backend whose data folder is a fresh one and whose model hub is the fake.
class ModelCommands : public ::testing::Test {
protected:
    // Members are built in declaration order (m_data, m_hub, m_xdg, m_backend), not in initializer
    // order. That order lets m_xdg use the folder path and lets endpoints() read the hub's URL
    // before the Backend exists; reordering the fields would make them use members not yet built.
    ModelCommands()
        : m_xdg("XDG_DATA_HOME", m_data.path().string())
        , m_backend({}, endpoints())
    {
    }

    // Only the model hub address is overridden; every other endpoint keeps its default.
    app::EndpointOverrides endpoints() const
    {
        app::EndpointOverrides overrides;
        overrides.model_hub = m_hub.base_url();
        return overrides;
    }
    fs::path models() const { return m_data.path() / "com.vestriel.app" / "models"; }
    // fmt writes the bool as true or false, and the path goes through the JSON quoting, so the
    // result matches the command's reply byte for byte, key order included.
    static std::string status_json(bool downloaded, fs::path const& folder)
    {
        return fmt::format(R"({{"downloaded":{},"model_path":{}}})", downloaded, platform::json::quote(folder.string()));
    }

    void serve_embedding_model()
    {
        auto const& model = testing_support::fixture_model();
        // The embedding model is served in two chunks split at byte 1000; the tokenizer is served
        // whole.
        m_hub.serve(testing_support::kEmbeddingModelPath, ModelHubFake::chunked({ model.substr(0, 1000), model.substr(1000) }));
        m_hub.serve(testing_support::kEmbeddingTokenizerPath, ModelHubFake::file(testing_support::fixture_tokenizer()));
    }
    void serve_ner_model()
    {
        m_hub.serve(testing_support::kNerModelPath, ModelHubFake::file(testing_support::fixture_model()));
        // The NER tokenizer is served unannounced. EventsCountEachFileFromZero shows that its
        // events then report a total equal to the bytes received so far.
        m_hub.serve(testing_support::kNerTokenizerPath, ModelHubFake::unannounced(testing_support::fixture_tokenizer()));
    }

    TempFolder m_data;
    ModelHubFake m_hub;
    ScopedEnvironment m_xdg;
    Backend m_backend;
};

struct Event {
    std::string name;
    std::uint64_t downloaded;
    std::uint64_t total;
};

// Parses every payload the sink recorded. A payload that does not parse fails the test and is
// skipped, so the result can be shorter than the sink's list.
std::vector<Event> read_events(testing_support::RecordingSink& sink)
{
    std::vector<Event> out;
    for (auto const& [name, payload] : sink.events()) {
        auto value = platform::json::parse_strict(payload);
        EXPECT_TRUE(value) << payload;
        if (!value)
            continue;
        // Exactly these two keys, in this order.
        EXPECT_EQ(payload, fmt::format(R"({{"downloaded":{},"total":{}}})", (*value)["downloaded"].get<std::uint64_t>(),
                               (*value)["total"].get<std::uint64_t>()));
        // downloaded and total are read with get<std::uint64_t>, so counts past 32 bits still
        // compare exactly.
        out.push_back({ name, (*value)["downloaded"].get<std::uint64_t>(), (*value)["total"].get<std::uint64_t>() });
    }
    return out;
}

}

TEST_F(ModelCommands, StatusBeforeAndAfterEachDownload)
{
    struct Case {
        char const* name;
        char const* status;
        char const* download;
        char const* folder;
        char const* event;
        char const* other_status;
    };
    // Each case names its kind's status command, download command, folder and event name, plus the
    // other kind's status command.
    constexpr Case kCases[] = {
        { "embedding", "check_model_status", "download_model", "minilm-l6-v2", "model-download-progress", "check_ner_model_status" },
        { "named entities", "check_ner_model_status", "download_ner_model", "ner", "ner-model-download-progress", "check_model_status" },
    };
    // Both kinds are served before the loop, so the second download can reuse what the first left
    // installed.
    serve_embedding_model();
    serve_ner_model();
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.name);
        fs::path folder = models() / c.folder;
        // Before the download, status already names the folder it will use but reports it as not
        // downloaded.
        EXPECT_EQ(m_backend.call(c.status), (Reply { Reply::Kind::Ok, status_json(false, folder) }));

        // The sink keeps events across cases, so only the events after this index belong to this
        // download.
        std::size_t events_before = m_backend.events().events().size();
        Reply downloaded = m_backend.call(c.download);
        // A successful download replies with the quoted folder path.
        EXPECT_EQ(downloaded, (Reply { Reply::Kind::Ok, platform::json::quote(folder.string()) }));
        EXPECT_EQ(m_backend.call(c.status), (Reply { Reply::Kind::Ok, status_json(true, folder) }));

        auto events = read_events(m_backend.events());
        ASSERT_GT(events.size(), events_before);
        for (std::size_t i = events_before; i < events.size(); ++i) {
            EXPECT_EQ(events[i].name, c.event);
            EXPECT_GT(events[i].downloaded, 0u);
        }
    }
    // Both present now; each status names its own folder.
    EXPECT_EQ(m_backend.call("check_model_status").text, status_json(true, models() / "minilm-l6-v2"));
    EXPECT_EQ(m_backend.call("check_ner_model_status").text, status_json(true, models() / "ner"));
}

TEST_F(ModelCommands, EventsCountEachFileFromZero)
{
    serve_ner_model();
    ASSERT_EQ(m_backend.call("download_ner_model").kind, Reply::Kind::Ok);
    auto events = read_events(m_backend.events());
    ASSERT_GE(events.size(), 2u);
    // The model with its length announced, then the tokenizer without one: the total is the count so far.
    std::uint64_t const model_size = testing_support::fixture_model().size();
    std::uint64_t const tokenizer_size = testing_support::fixture_tokenizer().size();
    // split counts the leading events whose total is the model's size. If the model produced 3
    // such events, split is 3, and events[2].downloaded must equal model_size.
    std::size_t split = 0;
    while (split < events.size() && events[split].total == model_size)
        ++split;
    ASSERT_GT(split, 0u);
    EXPECT_EQ(events[split - 1].downloaded, model_size);
    ASSERT_LT(split, events.size());
    for (std::size_t i = split; i < events.size(); ++i) {
        EXPECT_EQ(events[i].total, events[i].downloaded);
        if (i > split) {
            EXPECT_GT(events[i].downloaded, events[i - 1].downloaded);
        }
    }
    // The first tokenizer event is at most the tokenizer's size, which shows counting restarted at
    // zero rather than continuing from model_size.
    EXPECT_LE(events[split].downloaded, tokenizer_size);
    EXPECT_EQ(events.back().downloaded, tokenizer_size);
}

TEST_F(ModelCommands, AnswerThatIsNotTheFileKeepsTheInstalledModel)
{
    struct Case {
        char const* name;
        char const* download;
        char const* status;
        char const* folder;
        char const* path; // on the hub, of the file answered
        ModelHubFake::Answer answer;
        std::string text;
    };
    // The hub URL is part of each expected error text.
    std::string hub = m_hub.base_url();
    auto file = [](char const* fixture) { return ModelHubFake::file(testing_support::fixture_bytes(fixture)); };
    Case const cases[] = {
        { "embedding: 204", "download_model", "check_model_status", "minilm-l6-v2", testing_support::kEmbeddingModelPath,
            ModelHubFake::raw("HTTP/1.1 204 No Content\r\n\r\n"),
            "Model download error: Model download failed: Model download error: HTTP error for " + hub
                + testing_support::kEmbeddingModelPath + ": status 204, not 200 with the file" },
        { "named entities: 204", "download_ner_model", "check_ner_model_status", "ner", testing_support::kNerModelPath,
            ModelHubFake::raw("HTTP/1.1 204 No Content\r\n\r\n"),
            "Model download error: NER model download failed: Model download error: HTTP error for " + hub
                + testing_support::kNerModelPath + ": status 204, not 200 with the file" },
        { "embedding: external data", "download_model", "check_model_status", "minilm-l6-v2", testing_support::kEmbeddingModelPath,
            file("onnx/external_absolute.onnx"),
            "Model download error: Model download failed: Model download error: model.onnx from " + hub
                + testing_support::kEmbeddingModelPath
                + " is not a usable ONNX model: tensor `table` keeps its data in another file (external data)" },
        { "named entities: a graph without inputs", "download_ner_model", "check_ner_model_status", "ner", testing_support::kNerModelPath,
            file("onnx/no_inputs.onnx"),
            "Model download error: NER model download failed: Model download error: NER model.onnx from " + hub
                + testing_support::kNerModelPath + " is not a usable ONNX model: the model has no input `input_ids`" },
        { "named entities: an empty tokenizer model", "download_ner_model", "check_ner_model_status", "ner",
            testing_support::kNerTokenizerPath, ModelHubFake::file(R"({"model":{}})"),
            "Model download error: NER model download failed: Model download error: NER tokenizer.json from " + hub
                + testing_support::kNerTokenizerPath
                + " is not a usable tokenizer: Failed to load NER tokenizer: model: missing `type`" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Serving both kinds again at the top of each case undoes the bad answer the previous case
        // left on the hub.
        serve_embedding_model();
        serve_ner_model();
        // A good download installs the model first. Then one file is served with a bad answer, and
        // the second download must fail with the exact text.
        ASSERT_EQ(m_backend.call(c.download).kind, Reply::Kind::Ok);
        m_hub.serve(c.path, c.answer);
        EXPECT_EQ(m_backend.call(c.download), (Reply { Reply::Kind::Error, c.text }));
        // After the failure, status still reports the earlier installed model.
        EXPECT_EQ(m_backend.call(c.status).text, status_json(true, models() / c.folder));
    }
}

TEST_F(ModelCommands, FailuresCarryBothLayers)
{
    std::string hub = m_hub.base_url();
    struct Case {
        char const* name;
        char const* command;
        std::string text_prefix;
    };
    // Each text carries the command's layer first, then the download layer with the full URL and
    // the HTTP status.
    Case const cases[] = {
        { "404 for the NER model", "download_ner_model",
            "Model download error: NER model download failed: Model download error: HTTP error for " + hub
                + testing_support::kNerModelPath + ": The requested URL returned error: 404" },
        { "500 for the embedding tokenizer", "download_model",
            "Model download error: Model download failed: Model download error: HTTP error for " + hub
                + testing_support::kEmbeddingTokenizerPath + ": The requested URL returned error: 500" },
    };
    // The NER model answers 404. The embedding model arrives, but its tokenizer answers 500.
    m_hub.serve(testing_support::kNerModelPath, ModelHubFake::status(404));
    m_hub.serve(testing_support::kEmbeddingModelPath, ModelHubFake::file(testing_support::fixture_model()));
    m_hub.serve(testing_support::kEmbeddingTokenizerPath, ModelHubFake::status(500));
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(m_backend.call(c.command), (Reply { Reply::Kind::Error, c.text_prefix }));
    }
    // The model arrived but its tokenizer did not: the pair is not replaced, half of it neither.
    EXPECT_EQ(m_backend.call("check_model_status").text, status_json(false, models() / "minilm-l6-v2"));
    // The model that did arrive is not left in the folder on its own.
    EXPECT_FALSE(fs::exists(models() / "minilm-l6-v2" / "model.onnx"));
}

TEST(ModelCommandsHub, UnreachableHubIsARequestFailure)
{
    TempFolder data;
    ScopedEnvironment xdg("XDG_DATA_HOME", data.path().string());
    // The fake is destroyed at the end of this block, before the backend is made, so the saved URL
    // points at a hub that no longer exists.
    std::string hub;
    {
        ModelHubFake gone;
        hub = gone.base_url();
    }
    app::EndpointOverrides overrides;
    overrides.model_hub = hub;
    Backend backend({}, overrides);
    Reply reply = backend.call("download_model");
    EXPECT_EQ(reply.kind, Reply::Kind::Error);
    std::string url = hub + testing_support::kEmbeddingModelPath;
    // Only the prefix up to the URL is fixed; the text after it is not checked.
    EXPECT_TRUE(reply.text.starts_with(
        "Model download error: Model download failed: Model download error: HTTP request failed for " + url + ": "))
        << reply.text;
    // The failed request produced no progress events.
    EXPECT_TRUE(backend.events().events().empty());
}

TEST(ModelCommandsPath, InvalidBytesBecomeOneReplacementEach)
{
    struct Case {
        char const* name;
        std::string_view bytes;
        std::string_view text;
    };
    // Each replacement is EF BF BD in UTF-8. A truncated sequence becomes one replacement, a
    // surrogate or overlong form one per byte, and a following ASCII byte is kept. In "lead then
    // ascii" the literal is split so that \xC3 is not read together with the hex digit a as one
    // escape.
    constexpr Case kCases[] = {
        { "plain", "/home/a/models", "/home/a/models" },
        { "valid multi-byte", "/home/J\xC3\xB6rg/\xF0\x9F\x98\x80", "/home/J\xC3\xB6rg/\xF0\x9F\x98\x80" },
        { "lone byte", "/a\xFF/b", "/a\xEF\xBF\xBD/b" },
        { "truncated sequence is one", "/a\xE2\x82/b", "/a\xEF\xBF\xBD/b" },
        { "truncated at the end", "/a\xF0\x9F\x98", "/a\xEF\xBF\xBD" },
        { "surrogate: each byte", "/\xED\xA0\x80", "/\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" },
        { "overlong: each byte", "/\xC0\xAF", "/\xEF\xBF\xBD\xEF\xBF\xBD" },
        { "lead then ascii", "/\xC3" "a", "/\xEF\xBF\xBD" "a" },
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cmd::path_text(c.bytes), c.text);
    }
}

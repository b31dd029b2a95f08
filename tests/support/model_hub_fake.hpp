#pragma once
// A model hub on loopback for the download tests: each path gets a scripted answer (a file
// with or without Content-Length, chunked pieces, a redirect, an error status, a body cut
// short); any other path answers 404.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/loopback_server.hpp"

namespace testing_support {

// The hub paths of the four model files.
inline constexpr char kEmbeddingModelPath[] = "/sentence-transformers/all-MiniLM-L6-v2/resolve/main/onnx/model.onnx";
inline constexpr char kEmbeddingTokenizerPath[] = "/sentence-transformers/all-MiniLM-L6-v2/resolve/main/tokenizer.json";
inline constexpr char kNerModelPath[] = "/dslim/distilbert-NER/resolve/main/onnx/model.onnx";
inline constexpr char kNerTokenizerPath[] = "/dslim/distilbert-NER/resolve/main/onnx/tokenizer.json";

// A small pair that loads: an ONNX model and a tokenizer.json from tests/fixtures.
std::string const& fixture_model();
std::string const& fixture_tokenizer();
// Any file under tests/fixtures ("onnx/no_inputs.onnx").
std::string fixture_bytes(std::string const& path);

class ModelHubFake {
public:
    using Answer = std::function<void(HttpConnection&)>;

    ModelHubFake();

    void serve(std::string const& path, Answer answer);
    std::string base_url() const { return m_server.base_url(); }
    std::string url(std::string const& path) const { return base_url() + path; }
    // The paths asked for, in order.
    std::vector<std::string> targets();
    std::vector<HttpRequest> requests() { return m_server.requests(); }

    // 200 with Content-Length.
    static Answer file(std::string body);
    // 200 with a false Content-Length: `body` is sent whole, then the connection closes.
    static Answer announced(std::uint64_t length, std::string body);
    // 200 without Content-Length; the body ends when the connection closes.
    static Answer unannounced(std::string body);
    // 200, chunked, with a short pause after each chunk so that they tend to arrive apart.
    static Answer chunked(std::vector<std::string> pieces);
    // 200 announcing `length`, then `first` and silence until the client gives up (at most 30 s).
    static Answer stalled(std::uint64_t length, std::string first);
    // 302 to `location` (a path on this server).
    static Answer redirect(std::string location);
    static Answer status(int code);
    // These bytes as the whole answer, status line and head included.
    static Answer raw(std::string response);

private:
    std::mutex m_mutex;
    std::map<std::string, Answer> m_answers;
    LoopbackHttpServer m_server;
};

}

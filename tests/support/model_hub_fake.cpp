/*
 * Fakes a model hub on top of LoopbackHttpServer. Tests register an Answer per exact request
 * target with serve. On each connection, the handler looks up that target under the mutex and
 * falls back to a plain 404. The static factories build Answers that write raw response bytes, so
 * each can shape the head and body exactly, including lengths that disagree with the body.
 * Fixtures are read from the source tree's tests/fixtures folder; the model and tokenizer are read
 * once and cached.
 */
#include "support/model_hub_fake.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

namespace testing_support {

namespace {

std::string read_fixture(char const* path)
{
    // Binary mode keeps the fixture bytes unchanged.
    std::ifstream in(std::filesystem::path(VESTRIEL_SOURCE_DIR) / "tests" / "fixtures" / path, std::ios::binary);
    if (!in)
        throw std::runtime_error(fmt::format("cannot read fixture {}", path));
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}

std::string fixture_bytes(std::string const& path)
{
    return read_fixture(path.c_str());
}

std::string const& fixture_model()
{
    // A function-local static is read on the first call and shared by later calls; if the read
    // throws, the next call tries again.
    static std::string const bytes = read_fixture("onnx/embedder.onnx");
    return bytes;
}

std::string const& fixture_tokenizer()
{
    static std::string const text = read_fixture("ner/tokenizer.json");
    return text;
}

ModelHubFake::ModelHubFake()
    : m_server([this](HttpRequest const& request, HttpConnection& connection) {
        Answer answer;
        {
            std::lock_guard lock(m_mutex);
            // Matching uses the whole target, query included, so "/a?x=1" does not match an answer
            // for "/a".
            if (auto found = m_answers.find(request.target); found != m_answers.end())
                answer = found->second;
        }
        if (answer)
            answer(connection);
        else
            connection.respond(404, "Entry not found", "text/plain");
    })
{
}

void ModelHubFake::serve(std::string const& path, Answer answer)
{
    std::lock_guard lock(m_mutex);
    m_answers[path] = std::move(answer);
}

std::vector<std::string> ModelHubFake::targets()
{
    std::vector<std::string> out;
    for (auto const& request : m_server.requests())
        out.push_back(request.target);
    return out;
}

ModelHubFake::Answer ModelHubFake::file(std::string body)
{
    // The announced length is the true body size, so this is an honest 200.
    std::uint64_t length = body.size();
    return announced(length, std::move(body));
}

ModelHubFake::Answer ModelHubFake::announced(std::uint64_t length, std::string body)
{
    return [length, body = std::move(body)](HttpConnection& connection) {
        connection.send(fmt::format("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: {}\r\n\r\n", length));
        connection.send(body);
    };
}

ModelHubFake::Answer ModelHubFake::stalled(std::uint64_t length, std::string first)
{
    return [length, first = std::move(first)](HttpConnection& connection) {
        connection.send(fmt::format("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: {}\r\n\r\n", length));
        connection.send(first);
        // Keeps the worker from closing the socket for up to 30 s, so the client's own timeout is
        // what ends the download.
        connection.wait_for_close(std::chrono::seconds(30));
    };
}

ModelHubFake::Answer ModelHubFake::unannounced(std::string body)
{
    return [body = std::move(body)](HttpConnection& connection) {
        // With no length, the body ends when the socket closes, which happens after this handler
        // returns.
        connection.send("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n");
        connection.send(body);
    };
}

ModelHubFake::Answer ModelHubFake::chunked(std::vector<std::string> pieces)
{
    return [pieces = std::move(pieces)](HttpConnection& connection) {
        connection.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
        for (auto const& piece : pieces) {
            // The chunk size is in hex: a 26-byte piece is sent as "1a", CRLF, the piece, then
            // CRLF.
            connection.send(fmt::format("{:x}\r\n{}\r\n", piece.size(), piece));
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
        }
        // A zero-size chunk followed by a blank line ends the chunked body.
        connection.send("0\r\n\r\n");
    };
}

ModelHubFake::Answer ModelHubFake::redirect(std::string location)
{
    return [location = std::move(location)](HttpConnection& connection) {
        // Content-Length 0 tells the client there is no redirect body to wait for.
        connection.send(fmt::format("HTTP/1.1 302 Found\r\nLocation: {}\r\nContent-Length: 0\r\n\r\n", location));
    };
}

ModelHubFake::Answer ModelHubFake::raw(std::string response)
{
    return [response = std::move(response)](HttpConnection& connection) { connection.send(response); };
}

ModelHubFake::Answer ModelHubFake::status(int code)
{
    // Every status answer carries the same short plain-text body "no".
    return [code](HttpConnection& connection) { connection.respond(code, "no", "text/plain"); };
}

}

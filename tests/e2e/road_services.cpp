// The outside world of the end-to-end road, in one process: a private keyring on its own
// session bus, a private Dovecot holding the user's sent mail (XOAUTH2 through a token
// check), a fake token endpoint for both providers, a fake browser that plays the sign-in
// redirect, and a model hub serving the tiny model fixtures in chunks.
//
//     road_services SOURCE_DIR
//
// Prints one JSON line with the addresses once everything is up. Then each line "status" on
// standard input is answered with one JSON line (the token requests, the hub paths asked
// for, the URL the browser was given); end of input ends every service by pid and exits.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fake_browser.hpp"
#include "support/loopback_server.hpp"
#include "support/model_hub_fake.hpp"
#include "support/private_dovecot.hpp"
#include "support/private_keyring.hpp"

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

constexpr char kUser[] = "ann.road@example.test";
constexpr char kAccessToken[] = "road-access-token";
constexpr char kTokenReply[] = R"({"access_token":"road-access-token","refresh_token":"road-refresh-token","expires_in":3599})";

std::string read_file(fs::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The sent folder: mail of several kinds, with the personal data the scrubber must catch,
// copy recipients that must never be uploaded, and one message sent twice.
std::vector<std::string> sent_mail()
{
    auto message = [](std::string const& id, std::string const& date, std::string const& to, std::string const& cc,
                       std::string const& subject, std::string const& body) {
        std::string text = "From: Ann Road <ann.road@example.test>\r\nTo: " + to + "\r\n";
        if (!cc.empty())
            text += "Cc: " + cc + "\r\n";
        text += "Subject: " + subject + "\r\nDate: " + date + "\r\nMessage-ID: <" + id + "@example.test>\r\n"
            + "Content-Type: text/plain; charset=utf-8\r\n\r\n" + body;
        return text;
    };
    std::string const quote_body = "Hi Brian,\r\n\r\nThanks for the request. Our standard quote for the integration is "
                                   "valid for thirty days and covers setup and training. Call me on 020 7946 0958 if "
                                   "anything is unclear.\r\n\r\nBest regards,\r\nAnn\r\n";
    return {
        message("road-1", "Mon, 02 Mar 2026 09:15:00 +0000", "Brian Client <brian.client@customer.test>",
            "Carol Finance <carol.finance@example.test>", "Quote for the integration project", quote_body),
        message("road-2", "Tue, 03 Mar 2026 10:30:00 +0000", "Dev Team <dev-team@example.test>", "",
            "Release checklist for Friday",
            "Team,\r\n\r\nBefore every release we run the full regression suite, freeze the schema and write the "
            "rollback plan. No deployment after 3pm on a Friday.\r\n\r\nAnn\r\n"),
        message("road-3", "Wed, 04 Mar 2026 14:00:00 +0000", "Mum <mum.road@family.test>", "",
            "Dinner on Sunday",
            "Hi Mum,\r\n\r\nLooking forward to dinner on Sunday. I will bring dessert and the photos from the "
            "holiday.\r\n\r\nLove, Ann\r\n"),
        message("road-4", "Thu, 05 Mar 2026 08:45:00 +0000", "Dana Vendor <dana@supplier.test>",
            "Evan Legal <evan.legal@example.test>", "Contract renewal terms",
            "Dear Dana,\r\n\r\nWe only renew contracts with a ninety day notice period and a capped price increase "
            "of five percent. Please send the revised terms to ann.road@example.test.\r\n\r\nKind regards,\r\nAnn\r\n"),
        // Sent twice: the near-duplicate removal keeps one.
        message("road-5", "Fri, 06 Mar 2026 11:00:00 +0000", "Brian Client <brian.client@customer.test>", "",
            "Quote for the integration project (again)", quote_body),
    };
}

// 200 with the whole length announced, the body in four pieces a moment apart, so that the
// download reports progress within the file.
ModelHubFake::Answer in_pieces(std::string body)
{
    return [body = std::move(body)](HttpConnection& connection) {
        if (!connection.send("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: "
                + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n"))
            return;
        std::size_t const step = body.size() / 4 + 1;
        for (std::size_t at = 0; at < body.size(); at += step) {
            if (!connection.send(std::string_view(body).substr(at, step)))
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
    };
}

struct Recorder {
    std::mutex mutex;
    std::vector<nlohmann::json> token_requests;
};

}

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: road_services SOURCE_DIR\n");
        return 2;
    }
    fs::path const source = argv[1];
    try {
        PrivateKeyring keyring;
        PrivateDovecot dovecot(std::vector<PrivateDovecot::User> { { kUser, "unused-password" } });
        dovecot.add_messages(kUser, "[Gmail]/Sent Mail", sent_mail());
        dovecot.grant_token(kAccessToken, kUser);

        Recorder recorder;
        LoopbackHttpServer token_endpoint([&recorder](HttpRequest const& request, HttpConnection& connection) {
            {
                std::lock_guard lock(recorder.mutex);
                recorder.token_requests.push_back({
                    { "target", request.target },
                    { "grant_type", form_value(request.body, "grant_type").value_or("") },
                    { "code", form_value(request.body, "code").value_or("") },
                    { "refresh_token", form_value(request.body, "refresh_token").value_or("") },
                });
            }
            connection.respond(200, kTokenReply);
        });

        FakeBrowser browser;
        browser.redirect("GET /?code=road-code&state=@STATE@ HTTP/1.1\r\nHost: localhost\r\n\r\n");

        ModelHubFake hub;
        hub.serve(kEmbeddingModelPath, in_pieces(read_file(source / "tests/fixtures/onnx/embedder.onnx")));
        hub.serve(kEmbeddingTokenizerPath,
            ModelHubFake::file(read_file(source / "tests/fixtures/tokenizers/all-MiniLM-L6-v2/tokenizer.json")));
        hub.serve(kNerModelPath, in_pieces(read_file(source / "tests/fixtures/onnx/token_classifier.onnx")));
        hub.serve(kNerTokenizerPath, ModelHubFake::file(read_file(source / "tests/fixtures/ner/tokenizer.json")));

        std::string const imap = "127.0.0.1:" + std::to_string(dovecot.port());
        nlohmann::json const ready = {
            { "user", kUser },
            { "bus", keyring.bus_address() },
            { "oauth_base", token_endpoint.base_url() },
            { "imap", imap },
            { "hub", hub.base_url() },
            { "browser_folder", browser.folder().string() },
            { "cert_file", dovecot.certificate().certificate.string() },
        };
        std::cout << ready.dump() << std::endl;

        std::string line;
        while (std::getline(std::cin, line)) {
            if (line != "status")
                continue;
            nlohmann::json status;
            {
                std::lock_guard lock(recorder.mutex);
                status["token_requests"] = recorder.token_requests;
            }
            status["hub_targets"] = hub.targets();
            status["browser_url"] = browser.url().value_or("");
            std::cout << status.dump() << std::endl;
        }
        return 0;
    } catch (std::exception const& error) {
        std::fprintf(stderr, "road_services: %s\n", error.what());
        return 1;
    }
}

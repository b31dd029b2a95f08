/*
 * Tests the HTTP client against a loopback server. post returns any status with its body rather
 * than failing on 400, and get_stream follows redirects. The start handler runs once, for the
 * final response, with its announced length, and body pieces go to the second handler. Failures
 * are strings naming the URL, a start handler returning false stops the request with
 * kStoppedByReceiver, and a body cut short fails after the start handler has run.
 */
#include <gtest/gtest.h>

#include "platform/http.hpp"
#include "support/loopback_server.hpp"

using testing_support::HttpConnection;
using testing_support::HttpRequest;
using testing_support::LoopbackHttpServer;

TEST(Http, PostSendsTheBodyAndReturnsAnyStatus)
{
    LoopbackHttpServer server([](HttpRequest const& request, HttpConnection& connection) {
        // The reply is 400 only when the body arrives intact, so a 400 shows both that the body
        // was sent and that an error status is not a failure.
        connection.respond(request.body == "a=1&b=2" ? 400 : 200, R"({"error":"x"})");
    });
    auto response = platform::http::post(server.base_url() + "/token", "application/x-www-form-urlencoded", "a=1&b=2");
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->status, 400);
    EXPECT_EQ(response->body, R"({"error":"x"})");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/token");
    EXPECT_EQ(requests[0].header("content-type"), "application/x-www-form-urlencoded");
}

TEST(Http, StreamFollowsRedirectsAndDeliversPieces)
{
    LoopbackHttpServer server([](HttpRequest const& request, HttpConnection& connection) {
        if (request.target == "/moved")
            connection.send("HTTP/1.1 302 Found\r\nLocation: /file\r\nContent-Length: 0\r\n\r\n");
        else
            connection.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n");
    });
    long started_status = 0;
    // Seeded with a non-empty value so the check below proves the handler overwrote it.
    std::optional<std::uint64_t> started_length = 7;
    std::string body;
    platform::http::StreamHandlers handlers {
        [&](long status, std::optional<std::uint64_t> length) {
            started_status = status;
            started_length = length;
            return true;
        },
        [&](std::string_view piece) {
            body += piece;
            return true;
        },
    };
    auto status = platform::http::get_stream(server.base_url() + "/moved", handlers);
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(*status, 200);
    EXPECT_EQ(started_status, 200);
    // A chunked reply announces no length.
    EXPECT_EQ(started_length, std::nullopt);
    EXPECT_EQ(body, "abcde");
}

TEST(Http, FailuresAreTextsNamingTheUrl)
{
    LoopbackHttpServer server([](HttpRequest const&, HttpConnection& connection) {
        // Content-Length promises 100 bytes, but only 11 arrive before the handler returns.
        connection.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly a part");
    });
    // An empty start handler is accepted; only the piece handler is given.
    platform::http::StreamHandlers handlers { {}, [](std::string_view) { return true; } };
    auto cut = platform::http::get_stream(server.base_url() + "/x", handlers);
    ASSERT_FALSE(cut);
    EXPECT_NE(cut.error().find(server.base_url() + "/x"), std::string::npos) << cut.error();

    platform::http::StreamHandlers refusing { [](long, std::optional<std::uint64_t>) { return false; }, {} };
    // Returning false from the start handler stops the request with this exact error string.
    EXPECT_EQ(platform::http::get_stream(server.base_url() + "/x", refusing).error(), platform::http::kStoppedByReceiver);

    // Nothing is expected to listen on port 1, so the connection fails and the text starts with
    // the URL.
    auto refused = platform::http::get("http://127.0.0.1:1/");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("request to http://127.0.0.1:1/ failed: ")) << refused.error();
}

TEST(Http, StreamStartsAtTheFinalHeadEvenWhenNoBodyFollows)
{
    LoopbackHttpServer server([](HttpRequest const& request, HttpConnection& connection) {
        if (request.target == "/moved")
            connection.send("HTTP/1.1 301 Moved\r\nLocation: /file\r\nContent-Length: 4\r\n\r\ngone");
        else
            connection.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n");
    });
    std::vector<std::pair<long, std::optional<std::uint64_t>>> starts;
    std::string body;
    platform::http::StreamHandlers handlers {
        [&](long status, std::optional<std::uint64_t> length) {
            starts.emplace_back(status, length);
            return true;
        },
        [&](std::string_view piece) {
            body += piece;
            return true;
        },
    };
    // The redirect's own 4-byte body is never delivered. Start fires only for the final 200 with
    // its announced 100 bytes, and the request then fails because no body arrives.
    auto cut = platform::http::get_stream(server.base_url() + "/moved", handlers);
    EXPECT_FALSE(cut);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].first, 200);
    EXPECT_EQ(starts[0].second, 100u);
    EXPECT_EQ(body, "");
    EXPECT_EQ(platform::http::failed_status_text(404), "The requested URL returned error: 404");
}

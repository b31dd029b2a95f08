/*
 * Tests the parts of the shell's page bridge that need no window. These are parsing invoke
 * messages, wrapping results in JSON envelopes, holding long replies for a later fetch, building
 * event scripts, and limiting navigation and CORS origins. The fixed application context, the
 * window icon and the unsupported-call text are checked too. Each test calls one function with
 * fixed inputs and compares its output.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "endpoints.hpp"
#include "platform/shell/app_context.hpp"
#include "platform/shell/bridge.hpp"
#include "platform/shell/facilities.hpp"
#include "platform/shell/icon.hpp"
#include "platform/shell/window.hpp"

namespace {

using platform::shell::InvokeResult;

TEST(InvokeMessage, ReadsNameAndArguments)
{
    struct Case {
        char const* text;
        char const* name;      // null: refused
        char const* arguments; // as JSON
    };
    // A message must be a JSON object whose cmd is a string. A missing args becomes null. A
    // repeated key, a non-object, non-JSON text and empty text are all refused.
    constexpr Case kCases[] = {
        { R"({"cmd":"get_app_config","args":{}})", "get_app_config", "{}" },
        { R"({"args":{"clusterId":3},"cmd":"get_cluster_emails"})", "get_cluster_emails", R"({"clusterId":3})" },
        { R"({"cmd":"scrub_emails"})", "scrub_emails", "null" },
        { R"({"cmd":"dialog:save","args":{"defaultPath":"k.zip"}})", "dialog:save", R"({"defaultPath":"k.zip"})" },
        { R"({"cmd":5,"args":{}})", nullptr, nullptr },
        { R"(["scrub_emails"])", nullptr, nullptr },
        { R"({"cmd":"a","cmd":"b"})", nullptr, nullptr },
        { "not json", nullptr, nullptr },
        { "", nullptr, nullptr },
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.text);
        auto message = platform::shell::parse_invoke_message(c.text);
        if (!c.name) {
            ASSERT_FALSE(message);
            // Every refusal carries the same prefix before its detail.
            EXPECT_TRUE(message.error().starts_with("invalid invoke message: ")) << message.error();
            continue;
        }
        ASSERT_TRUE(message) << message.error();
        EXPECT_EQ(message->name, c.name);
        EXPECT_EQ(message->arguments.dump(), c.arguments);
    }
}

TEST(InvokeEnvelope, KeepsTheValueTextAndQuotesFailures)
{
    struct Case {
        InvokeResult result;
        char const* envelope;
    };
    // A success value is inserted as raw JSON text, with empty text standing for null. An error is
    // written as a JSON string, so its quotes and newline are escaped while "</script>" is left as
    // it is.
    Case const kCases[] = {
        { { true, R"({"backend_mode":"pod","api_url":"x"})" }, R"({"ok":true,"value":{"backend_mode":"pod","api_url":"x"}})" },
        { { true, "null" }, R"({"ok":true,"value":null})" },
        { { true, "" }, R"({"ok":true,"value":null})" },
        { { false, "Scrub error: No raw emails to scrub. Ingest emails first." },
            R"({"ok":false,"error":"Scrub error: No raw emails to scrub. Ingest emails first."})" },
        { { false, "say \"hi\"\n</script>" }, R"({"ok":false,"error":"say \"hi\"\n</script>"})" },
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.envelope);
        EXPECT_EQ(platform::shell::envelope(c.result), c.envelope);
    }
}

// The page fetches a long envelope from the path in its answer: once, while it is among the
// newest held ones and no new page has started.
TEST(HeldReplies, EachEnvelopeIsServedOnceUnderItsOwnPath)
{
    using platform::shell::HeldReplies;
    // The answer to a held reply must be an object with the single key "fetch", holding the path.
    auto path_of = [](std::string const& answer) {
        auto value = platform::json::parse_strict(answer);
        EXPECT_TRUE(value && value->is_object() && value->size() == 1) << answer;
        return value->at("fetch").get<std::string>();
    };
    // Holders built with different arguments must not hand out the same path for their first
    // reply.
    HeldReplies held(42);
    std::string const first = path_of(held.hold(R"({"ok":true,"value":[1]})"));
    std::string const second = path_of(held.hold(R"({"ok":true,"value":[2]})"));
    EXPECT_TRUE(first.starts_with(platform::shell::kHeldReplyPath)) << first;
    EXPECT_NE(first, second);
    EXPECT_NE(path_of(HeldReplies(43).hold("{}")), first);
    EXPECT_EQ(held.take(second), R"({"ok":true,"value":[2]})");
    // take removes the reply, so a second fetch of the same path yields nothing.
    EXPECT_EQ(held.take(second), std::nullopt);
    // A path under the prefix that was never issued yields nothing.
    EXPECT_EQ(held.take(std::string(platform::shell::kHeldReplyPath) + "0"), std::nullopt);
    EXPECT_EQ(held.take(first), R"({"ok":true,"value":[1]})");
    EXPECT_EQ(held.size(), 0u);

    std::vector<std::string> paths;
    // This holds kCapacity + 1 replies, one more than fit, so the oldest is dropped.
    for (std::size_t i = 0; i <= HeldReplies::kCapacity; ++i)
        paths.push_back(path_of(held.hold(std::to_string(i))));
    EXPECT_EQ(held.take(paths.front()), std::nullopt); // the oldest went when one too many came
    EXPECT_EQ(held.take(paths.back()), std::to_string(HeldReplies::kCapacity));
    held.clear();
    // clear drops every reply that is still held.
    EXPECT_EQ(held.take(paths[1]), std::nullopt);
}

TEST(EventScript, QuotesTheNameAndPassesThePayload)
{
    EXPECT_EQ(platform::shell::event_script("model-download-progress", R"({"downloaded":1,"total":2})"),
        R"(window.__VESTRIEL__ && window.__VESTRIEL__.__emit("model-download-progress",{"downloaded":1,"total":2});)");
    // The event name is quoted as a string literal with its quote escaped; the payload is inserted
    // verbatim as JSON.
    EXPECT_EQ(platform::shell::event_script("a\"b", "null"), R"(window.__VESTRIEL__ && window.__VESTRIEL__.__emit("a\"b",null);)");
}

TEST(NavigationLock, OnlyTheApplicationsOwnPages)
{
    struct Case {
        char const* uri;
        bool allowed;
    };
    // Only the application scheme with the host exactly "localhost" followed by a path is allowed.
    // A bare origin, a longer host, other hosts and other schemes are refused.
    constexpr Case kCases[] = {
        { "vestriel://localhost/", true },
        { "vestriel://localhost/connect", true },
        { "vestriel://localhost.example/", false },
        { "vestriel://localhost", false },
        { "vestriel://other/", false },
        { "http://localhost/", false },
        { "file:///etc/passwd", false },
        { "about:blank", false },
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.uri);
        EXPECT_EQ(platform::shell::is_application_url(c.uri), c.allowed);
    }
}

TEST(CorsAllowlist, PatternPerHost)
{
    struct Case {
        char const* address;
        std::optional<std::string> pattern;
    };
    // The pattern keeps only scheme and host, dropping port, path and user info. Only http and
    // https are accepted, and empty or unparsable text gives no pattern.
    Case const kCases[] = {
        { "http://localhost:8000/api/v1", "http://localhost/*" },
        { "https://cloud.example.com/api/v1", "https://cloud.example.com/*" },
        { "https://user@cloud.example.com:8443", "https://cloud.example.com/*" },
        { app::kServerlessOrigin, "https://api.runpod.ai/*" },
        { "ftp://cloud.example.com/", std::nullopt },
        { "", std::nullopt },
        { "not an address", std::nullopt },
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(platform::shell::cors_pattern(c.address), c.pattern);
    }
}

TEST(ApplicationContext, DescribesTheOneWindow)
{
    // Built from an empty argument, the context must still describe a single main window with
    // these fixed settings.
    auto context = platform::shell::build_application_context({});
    EXPECT_EQ(context.product_name, "Vestriel");
    EXPECT_EQ(context.version, "0.1.0");
    EXPECT_EQ(context.identifier, "com.vestriel.app");
    ASSERT_EQ(context.windows.size(), 1u);
    auto const& main = context.windows.front();
    EXPECT_EQ(main.label, "main");
    EXPECT_EQ(main.title, "Vestriel");
    EXPECT_EQ(main.start_page, "index.html");
    EXPECT_EQ(main.width, 1200);
    EXPECT_EQ(main.height, 800);
    EXPECT_TRUE(main.resizable && main.visible && main.decorated && main.file_drops && main.scripts);
    EXPECT_FALSE(main.maximized || main.fullscreen || main.private_browsing);
    EXPECT_EQ(context.package.name, "vestriel");
    EXPECT_EQ(context.package.description, "Convert professional email history into a portable FAISS Knowledge Kelvane");
}

TEST(WindowIcon, NavySquareWithTransparentCorners)
{
    auto pixels = platform::shell::window_icon_pixels();
    // The icon is 32 by 32 pixels of four bytes each, and at() indexes (y * 32 + x) * 4.
    ASSERT_EQ(pixels.size(), 4096u);
    auto at = [&](int x, int y) { return &pixels[static_cast<std::size_t>((y * 32 + x) * 4)]; };
    // The fourth byte of each pixel is alpha, and all four corners must be fully transparent.
    for (auto [x, y] : { std::pair { 0, 0 }, { 31, 0 }, { 0, 31 }, { 31, 31 } })
        EXPECT_EQ(at(x, y)[3], 0) << x << "," << y;
    // A pixel near the top middle must be opaque with exactly these colour bytes.
    EXPECT_EQ(at(16, 2)[0], 0x08);
    EXPECT_EQ(at(16, 2)[1], 0x0c);
    EXPECT_EQ(at(16, 2)[2], 0x18);
    EXPECT_EQ(at(16, 2)[3], 0xff);
}

TEST(Facilities, OtherAllowedCallsAreNotSupported)
{
    // The text names the call it refuses.
    EXPECT_EQ(platform::shell::Facilities::not_supported_text("app:version"), "app:version is not supported by this shell");
}

}

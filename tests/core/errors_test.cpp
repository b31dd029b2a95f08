/*
 * Checks how AppError renders itself. Each ErrorKind puts its own fixed prefix before ": " and the
 * message, and an errno value becomes an IO error that carries the system's description of that
 * number. Wrapping one error in another nests the inner error's whole display after the outer
 * message. json::quote escapes the quotes, backslashes and control characters of a display into
 * one JSON string.
 */
#include <cerrno>

#include <gtest/gtest.h>

#include "errors.hpp"
#include "platform/json_writer.hpp"

using app::AppError;
using app::ErrorKind;

TEST(AppError, DisplayIsPrefixAndMessage)
{
    struct Case {
        ErrorKind kind;
        char const* display;
    };
    // Each kind is built with the message "x", so only the prefix differs from case to case.
    constexpr Case kCases[] = {
        { ErrorKind::Io, "IO error: x" },
        { ErrorKind::Parse, "Parse error: x" },
        { ErrorKind::Scrub, "Scrub error: x" },
        { ErrorKind::Dedup, "Dedup error: x" },
        { ErrorKind::Embed, "Embed error: x" },
        { ErrorKind::Cluster, "Cluster error: x" },
        { ErrorKind::Classify, "Classify error: x" },
        { ErrorKind::Imap, "IMAP error: x" },
        { ErrorKind::OAuth, "OAuth error: x" },
        { ErrorKind::ModelDownload, "Model download error: x" },
        { ErrorKind::Serialization, "Serialization error: x" },
        { ErrorKind::Config, "Config error: x" },
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.display);
        EXPECT_EQ(AppError(c.kind, "x").display(), c.display);
    }
}

TEST(AppError, IoHoldsTheSystemDescription)
{
    EXPECT_EQ(AppError::from_errno(ENOENT).display(), "IO error: No such file or directory");
    EXPECT_EQ(AppError::from_errno(EISDIR).kind(), ErrorKind::Io);
}

TEST(AppError, WrappingNestsPrefixesOutermostFirst)
{
    AppError inner(ErrorKind::Imap, "Login failed: [AUTHENTICATIONFAILED] nope");
    // The inner error fills the {} with its full display, prefix included, so "IMAP error: "
    // appears twice, outermost first.
    auto outer = app::make_error(ErrorKind::Imap, "IMAP connection failed: {}", inner);
    EXPECT_EQ(outer.error().display(), "IMAP error: IMAP connection failed: IMAP error: Login failed: [AUTHENTICATIONFAILED] nope");
}

TEST(AppError, SerialisedFormIsOneJsonStringWithEscapes)
{
    AppError error(ErrorKind::Scrub, "say \"hi\"\\ back\nnow\t\x01");
    EXPECT_EQ(platform::json::quote(error.display()), R"("Scrub error: say \"hi\"\\ back\nnow\t\u0001")");
    EXPECT_EQ(platform::json::quote(AppError(ErrorKind::Scrub, "No raw emails to scrub. Ingest emails first.").display()),
        R"("Scrub error: No raw emails to scrub. Ingest emails first.")");
}

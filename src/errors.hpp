#pragma once
// The one error type of every command. Each kind displays as a fixed prefix and the held
// text; an outer layer wraps an inner error by formatting its whole display text into its
// own message, so prefixes nest outermost first ("IMAP error: IMAP connection failed: IMAP error: ...").

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "platform/try.hpp"

namespace app {

enum class ErrorKind : std::uint8_t {
    Io,
    Parse,
    Scrub,
    Dedup,
    Embed,
    Cluster,
    Classify,
    Imap,
    OAuth,
    ModelDownload,
    Serialization,
    Config,
};

// The display prefix of a kind, e.g. "IMAP error: ".
std::string_view error_prefix(ErrorKind kind);

class AppError {
public:
    AppError(ErrorKind kind, std::string message)
        : m_kind(kind)
        , m_message(std::move(message))
    {
    }

    // An operating-system error (errno) as `Io`, holding the system's description of it.
    static AppError from_errno(int error_number);

    ErrorKind kind() const { return m_kind; }
    std::string const& message() const { return m_message; }

    // The text the UI receives: the kind's prefix followed by the message, nothing else.
    std::string display() const;

    bool operator==(AppError const&) const = default;

private:
    ErrorKind m_kind;
    std::string m_message;
};

template<class T>
using Result = std::expected<T, AppError>;

inline std::unexpected<AppError> make_error(ErrorKind kind, std::string message)
{
    return std::unexpected(AppError(kind, std::move(message)));
}

template<class... Args>
std::unexpected<AppError> make_error(ErrorKind kind, fmt::format_string<Args...> format, Args&&... args)
{
    return std::unexpected(AppError(kind, fmt::format(format, std::forward<Args>(args)...)));
}

}

// Formats as the display text, so that wrapping is `make_error(kind, "outer: {}", inner)`.
template<>
struct fmt::formatter<app::AppError> : fmt::formatter<std::string_view> {
    auto format(app::AppError const& error, format_context& context) const
    {
        return fmt::formatter<std::string_view>::format(error.display(), context);
    }
};

/*
 * Gives each error kind its display prefix and builds an error's display text from that prefix and
 * the held message; also turns an errno value into an Io error carrying the system's description.
 */
#include "errors.hpp"

#include <cstring>

namespace app {

std::string_view error_prefix(ErrorKind kind)
{
    switch (kind) {
    case ErrorKind::Io: return "IO error: ";
    case ErrorKind::Parse: return "Parse error: ";
    case ErrorKind::Scrub: return "Scrub error: ";
    case ErrorKind::Dedup: return "Dedup error: ";
    case ErrorKind::Embed: return "Embed error: ";
    case ErrorKind::Cluster: return "Cluster error: ";
    case ErrorKind::Classify: return "Classify error: ";
    case ErrorKind::Imap: return "IMAP error: ";
    case ErrorKind::OAuth: return "OAuth error: ";
    case ErrorKind::ModelDownload: return "Model download error: ";
    case ErrorKind::Serialization: return "Serialization error: ";
    case ErrorKind::Config: return "Config error: ";
    }
    // Reached only for a value outside the enumerators, such as one cast from an out-of-range
    // integer.
    return "Error: ";
}

AppError AppError::from_errno(int error_number)
{
    // strerror_r in its GNU form returns the text, possibly not in the buffer.
    char buffer[256];
    char const* text = strerror_r(error_number, buffer, sizeof buffer);
    // The text is copied into the error's own string here, before the local buffer goes out of
    // scope.
    return AppError(ErrorKind::Io, text);
}

std::string AppError::display() const
{
    std::string text(error_prefix(m_kind));
    text += m_message;
    return text;
}

}

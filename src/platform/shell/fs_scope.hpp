#pragma once
// The paths the file-system facility may touch. A pattern is a folder variable followed by
// "/**" (everything below that folder, at any depth). Paths are made absolute, normalised
// ("." and ".." removed) and their links resolved before they are matched, so neither ".."
// nor a link inside an allowed folder reaches out of it; a wildcard does not match a name
// that begins with "." (~/.ssh stays out of "$HOME/**"); a pattern whose folder variable has
// no value is dropped. Files and folders the user picks or drops are added at run time, in
// memory only. Thread-safe: checks and additions take the scope's own lock.

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::shell {

// The folders behind "$HOME", "$DESKTOP", "$DOCUMENT" and "$DOWNLOAD"; none where unknown.
struct FolderVariables {
    std::optional<std::filesystem::path> home;
    std::optional<std::filesystem::path> desktop;
    std::optional<std::filesystem::path> document;
    std::optional<std::filesystem::path> download;

    // The user's folders as the desktop names them (XDG user directories); none where unset.
    static FolderVariables from_system();
};

class FsScope {
public:
    FsScope(std::vector<std::string> const& allow, std::vector<std::string> const& deny, FolderVariables const& folders);

    // True when `path` may be touched. A relative path is refused.
    bool allows(std::filesystem::path const& path) const;

    enum class Depth {
        FolderOnly,  // the folder's own entries
        Recursive,   // everything below it
    };

    // Adds one file. False when the path cannot be made absolute and resolved.
    bool add_file(std::filesystem::path const& path);
    // Adds a folder itself and its entries (at every depth with Depth::Recursive).
    bool add_folder(std::filesystem::path const& path, Depth depth);

    // "forbidden path: {path}"
    static std::string forbidden_text(std::string_view path);

    // The absolute, normalised form of `path` with every link resolved that exists;
    // none for a relative path, one holding a NUL, or one whose resolution fails.
    static std::optional<std::filesystem::path> resolve(std::filesystem::path const& path);

private:
    struct Pattern {
        std::filesystem::path folder; // resolved
        Depth depth;
    };

    static bool matches(Pattern const& pattern, std::filesystem::path const& resolved);
    bool matches_any(std::vector<Pattern> const& patterns, std::filesystem::path const& resolved) const;

    std::vector<Pattern> m_allow;
    std::vector<Pattern> m_deny;
    mutable std::mutex m_mutex; // guards the run-time additions
    std::vector<std::filesystem::path> m_files;
    std::vector<Pattern> m_folders;
};

}

#include "platform/shell/fs_scope.hpp"

#include <system_error>

#include <fmt/format.h>
#include <glib.h>

namespace platform::shell {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> special_dir(GUserDirectory which)
{
    char const* dir = g_get_user_special_dir(which); // transfer none
    if (!dir || !*dir)
        return std::nullopt;
    return fs::path(dir);
}

// "$HOME/**" → the variable's folder; none for an unknown variable or one without a value.
std::optional<fs::path> pattern_folder(std::string_view pattern, FolderVariables const& folders)
{
    constexpr std::string_view kBelow = "/**";
    if (!pattern.ends_with(kBelow))
        return std::nullopt;
    std::string_view variable = pattern.substr(0, pattern.size() - kBelow.size());
    std::optional<fs::path> const* folder = nullptr;
    if (variable == "$HOME")
        folder = &folders.home;
    else if (variable == "$DESKTOP")
        folder = &folders.desktop;
    else if (variable == "$DOCUMENT")
        folder = &folders.document;
    else if (variable == "$DOWNLOAD")
        folder = &folders.download;
    if (!folder || !*folder)
        return std::nullopt;
    return **folder;
}

}

FolderVariables FolderVariables::from_system()
{
    FolderVariables folders;
    // $HOME alone decides the home folder: without it the pattern is dropped rather than
    // guessed from the password database.
    if (char const* home = g_getenv("HOME"); home && *home == '/')
        folders.home = fs::path(home);
    if (folders.home) {
        folders.desktop = special_dir(G_USER_DIRECTORY_DESKTOP);
        folders.document = special_dir(G_USER_DIRECTORY_DOCUMENTS);
        folders.download = special_dir(G_USER_DIRECTORY_DOWNLOAD);
    }
    return folders;
}

FsScope::FsScope(std::vector<std::string> const& allow, std::vector<std::string> const& deny, FolderVariables const& folders)
{
    auto add = [&folders](std::vector<Pattern>& into, std::string const& text) {
        auto folder = pattern_folder(text, folders);
        if (!folder)
            return;
        auto resolved = resolve(*folder);
        if (resolved)
            into.push_back({ std::move(*resolved), Depth::Recursive });
    };
    for (auto const& text : allow)
        add(m_allow, text);
    for (auto const& text : deny)
        add(m_deny, text);
}

std::optional<fs::path> FsScope::resolve(fs::path const& path)
{
    // The system would read a path only up to its first NUL: what was checked would not be
    // what gets opened.
    if (!path.is_absolute() || path.native().find('\0') != std::string::npos)
        return std::nullopt;
    std::error_code error;
    // Lexical normalisation first, so that ".." cannot climb out through a link's target.
    fs::path normal = path.lexically_normal();
    fs::path resolved = fs::weakly_canonical(normal, error);
    if (error)
        return std::nullopt;
    if (resolved.has_filename())
        return resolved;
    return resolved.parent_path(); // "/a/b/" → "/a/b"
}

bool FsScope::matches(Pattern const& pattern, fs::path const& resolved)
{
    auto base = pattern.folder.begin();
    auto it = resolved.begin();
    for (; base != pattern.folder.end(); ++base, ++it) {
        if (it == resolved.end() || *it != *base)
            return false;
    }
    std::size_t below = 0;
    for (; it != resolved.end(); ++it) {
        std::string const name = it->string();
        if (name.empty())
            continue;
        if (name.starts_with('.'))
            return false; // wildcards never match dot-names
        ++below;
    }
    if (below == 0)
        return false; // the folder itself is not below itself
    return pattern.depth == Depth::Recursive || below == 1;
}

bool FsScope::matches_any(std::vector<Pattern> const& patterns, fs::path const& resolved) const
{
    for (auto const& pattern : patterns) {
        if (matches(pattern, resolved))
            return true;
    }
    return false;
}

bool FsScope::allows(fs::path const& path) const
{
    auto resolved = resolve(path);
    if (!resolved)
        return false;
    if (matches_any(m_deny, *resolved))
        return false;
    if (matches_any(m_allow, *resolved))
        return true;
    std::lock_guard lock(m_mutex);
    for (auto const& file : m_files) {
        if (file == *resolved)
            return true;
    }
    return matches_any(m_folders, *resolved);
}

bool FsScope::add_file(fs::path const& path)
{
    auto resolved = resolve(path);
    if (!resolved)
        return false;
    std::lock_guard lock(m_mutex);
    m_files.push_back(std::move(*resolved));
    return true;
}

bool FsScope::add_folder(fs::path const& path, Depth depth)
{
    auto resolved = resolve(path);
    if (!resolved)
        return false;
    std::lock_guard lock(m_mutex);
    m_files.push_back(*resolved); // the folder itself, so that it can be listed
    m_folders.push_back({ std::move(*resolved), depth });
    return true;
}

std::string FsScope::forbidden_text(std::string_view path)
{
    return fmt::format("forbidden path: {}", path);
}

}

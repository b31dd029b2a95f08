/*
 * Answers the path commands by text work on std::filesystem paths, and maps the numbered base
 * folders to real locations. run_path_command dispatches on the command name; join, resolve and
 * resolve_directory read their own arguments, and the rest share one "path" text that is refused
 * when it holds a NUL. Every path answer passes through normal() and comes back as a quoted JSON
 * string. base_directory checks the number against the Base range before folder() looks the
 * location up through GLib, the environment or the dirs helpers, so a missing folder becomes a
 * complaint rather than an empty path.
 */
#include "platform/shell/path_facility.hpp"

#include <system_error>

#include <fmt/format.h>
#include <glib.h>

#include "platform/dirs.hpp"
#include "platform/json_writer.hpp"
#include "platform/shell/facility_arguments.hpp"

namespace platform::shell {

namespace fs = std::filesystem;

namespace {

// The values start at 1 and follow the header's numbering; base_directory relies on Template being
// the last and highest one.
enum class Base : std::uint64_t {
    Audio = 1,
    Cache,
    Config,
    Data,
    LocalData,
    Document,
    Download,
    Picture,
    Public,
    Video,
    Resource,
    Temp,
    AppConfig,
    AppData,
    AppLocalData,
    AppCache,
    AppLog,
    Desktop,
    Executable,
    Font,
    Home,
    Runtime,
    Template,
};

std::optional<fs::path> special(GUserDirectory which)
{
    char const* dir = g_get_user_special_dir(which); // transfer none
    if (!dir || !*dir)
        return std::nullopt;
    return fs::path(dir);
}

// Only an absolute $HOME counts; an unset, empty or relative value gives none.
std::optional<fs::path> home()
{
    if (char const* value = g_getenv("HOME"); value && *value == '/')
        return fs::path(value);
    return std::nullopt;
}

std::optional<fs::path> absolute_env(char const* name)
{
    if (char const* value = g_getenv(name); value && *value == '/')
        return fs::path(value);
    return std::nullopt;
}

// Data and LocalData share one folder, as do AppData and AppLocalData; the other App* folders are
// the plain folder with the application identifier or "logs" below it, and `under` passes a
// missing base through as none.
std::optional<fs::path> folder(Base which)
{
    auto const data = dirs::user_data_dir();
    auto under = [](std::optional<fs::path> base, std::string_view name) -> std::optional<fs::path> {
        if (!base)
            return std::nullopt;
        return *base / name;
    };
    switch (which) {
    case Base::Audio: return special(G_USER_DIRECTORY_MUSIC);
    case Base::Cache: return fs::path(g_get_user_cache_dir());
    case Base::Config: return fs::path(g_get_user_config_dir());
    case Base::Data:
    case Base::LocalData: return data;
    case Base::Document: return special(G_USER_DIRECTORY_DOCUMENTS);
    case Base::Download: return special(G_USER_DIRECTORY_DOWNLOAD);
    case Base::Picture: return special(G_USER_DIRECTORY_PICTURES);
    case Base::Public: return special(G_USER_DIRECTORY_PUBLIC_SHARE);
    case Base::Video: return special(G_USER_DIRECTORY_VIDEOS);
    case Base::Resource: {
        // The application ships no resource files; its own folder is where they would lie.
        std::error_code error;
        auto self = fs::read_symlink("/proc/self/exe", error);
        if (error)
            return std::nullopt;
        return self.parent_path();
    }
    case Base::Temp: return fs::path(g_get_tmp_dir());
    case Base::AppConfig: return under(fs::path(g_get_user_config_dir()), dirs::kAppIdentifier);
    case Base::AppData:
    case Base::AppLocalData: return dirs::app_data_dir();
    case Base::AppCache: return under(fs::path(g_get_user_cache_dir()), dirs::kAppIdentifier);
    case Base::AppLog: return under(dirs::app_data_dir(), "logs");
    case Base::Desktop: return special(G_USER_DIRECTORY_DESKTOP);
    // An absolute XDG_BIN_HOME wins; otherwise $HOME/.local/bin, or none without a usable $HOME.
    case Base::Executable: {
        if (auto bin = absolute_env("XDG_BIN_HOME"))
            return bin;
        return under(under(home(), ".local"), "bin");
    }
    case Base::Font: return under(data, "fonts");
    case Base::Home: return home();
    case Base::Runtime: return absolute_env("XDG_RUNTIME_DIR");
    case Base::Template: return special(G_USER_DIRECTORY_TEMPLATES);
    }
    return std::nullopt;
}

std::string quoted_path(fs::path const& path)
{
    return json::quote(path.string());
}

json::Read<std::vector<std::string>> path_list(json::Value const& arguments)
{
    if (!arguments.is_object() || !arguments.contains("paths"))
        return std::unexpected(std::string("missing required key paths"));
    auto list = json::read_text_list(arguments["paths"]);
    if (!list)
        return std::unexpected("invalid `paths`: " + list.error());
    return list;
}

// "/a/./b/../c/" → "/a/c"; "" → "."; a trailing separator goes.
fs::path normal(fs::path const& path)
{
    fs::path out = path.lexically_normal();
    if (out.empty())
        return ".";
    // A trailing separator shows as an empty file name, so "/a/b/" becomes "/a/b"; the root "/"
    // also has no file name and is kept as it is.
    if (!out.has_filename() && out != out.root_path())
        out = out.parent_path();
    return out;
}

json::Read<std::string> join(json::Value const& arguments)
{
    auto parts = TRY(path_list(arguments));
    fs::path joined;
    // Example: ["a", "/b", "c"] gives "/b/c"; an empty list leaves joined empty, which normal
    // turns into ".".
    for (auto const& part : parts)
        joined /= part; // an absolute part starts over
    return quoted_path(normal(joined));
}

json::Read<std::string> resolve(json::Value const& arguments)
{
    auto parts = TRY(path_list(arguments));
    std::error_code error;
    // Relative parts are appended to the working folder; apart from reading that folder nothing
    // touches the disk, so links stay unresolved.
    fs::path resolved = fs::current_path(error);
    if (error)
        return std::unexpected(fmt::format("the working folder is unknown: {}", error.message()));
    for (auto const& part : parts)
        resolved /= part;
    return quoted_path(normal(resolved));
}

json::Read<std::string> dirname(std::string const& text)
{
    fs::path path = normal(text);
    // "/" and a bare name such as "a" have no parent and are refused; "/a" gives "/" and "a/b"
    // gives "a".
    if (path == path.root_path() || !path.has_parent_path())
        return std::unexpected(fmt::format("{} has no parent folder", text));
    return quoted_path(path.parent_path());
}

json::Read<std::string> extname(std::string const& text)
{
    fs::path name = normal(text).filename();
    std::string extension = name.extension().string();
    // extension() keeps the dot, so "x.tar.gz" gives ".gz" and the answer "gz"; "x." gives "." and
    // ".bashrc" gives nothing, and both are refused.
    if (extension.size() < 2)
        return std::unexpected(fmt::format("{} has no extension", text));
    return json::quote(extension.substr(1));
}

json::Read<std::string> basename(json::Value const& arguments, std::string const& text)
{
    auto suffix = TRY(optional_text(arguments, "ext"));
    std::string name = normal(text).filename().string();
    if (name.empty() || name == "/" || name == "." || name == "..")
        return std::unexpected(fmt::format("{} has no file name", text));
    // The suffix comes off only when the name is strictly longer: "a.txt" with ".txt" gives "a",
    // while ".txt" with ".txt" stays whole.
    if (suffix && !suffix->empty() && name.size() > suffix->size() && name.ends_with(*suffix))
        name.resize(name.size() - suffix->size());
    return json::quote(name);
}

}

json::Read<fs::path> base_directory(std::uint64_t which)
{
    // Zero and anything above Template fail here, so the cast below always names an enumerator.
    if (which < 1 || which > static_cast<std::uint64_t>(Base::Template))
        return std::unexpected(fmt::format("unknown base folder {}", which));
    auto found = folder(static_cast<Base>(which));
    if (!found)
        return std::unexpected(fmt::format("base folder {} is not known on this system", which));
    return *found;
}

json::Read<std::optional<fs::path>> base_directory_option(json::Value const& arguments)
{
    // An absent baseDir means no base folder; a present one must name a known folder, or the whole
    // call fails.
    auto which = TRY(unsigned_option(arguments, "baseDir", 0xffffffff));
    if (!which)
        return std::optional<fs::path>();
    return TRY(base_directory(*which));
}

json::Read<std::string> run_path_command(std::string_view command, json::Value const& arguments)
{
    if (command == "join")
        return join(arguments);
    if (command == "resolve")
        return resolve(arguments);
    if (command == "resolve_directory") {
        auto which = TRY(unsigned_argument(arguments, "directory", 0xffffffff));
        fs::path folder = TRY(base_directory(which));
        auto below = TRY(optional_text(arguments, "path"));
        // An empty path answers the folder itself; an absolute one is refused rather than letting
        // /= replace the folder.
        if (below && !below->empty()) {
            fs::path relative(*below);
            if (relative.is_absolute())
                return std::unexpected(fmt::format("{} is not a relative path", *below));
            folder /= relative;
        }
        return quoted_path(normal(folder));
    }
    auto text = TRY(text_argument(arguments, "path"));
    // Checked only for the commands below, since the three above never read "path".
    if (text.find('\0') != std::string::npos)
        return std::unexpected(std::string("a path holds a NUL character"));
    if (command == "normalize")
        return quoted_path(normal(text));
    if (command == "dirname")
        return dirname(text);
    if (command == "extname")
        return extname(text);
    if (command == "basename")
        return basename(arguments, text);
    if (command == "is_absolute")
        return std::string(fs::path(text).is_absolute() ? "true" : "false");
    return std::unexpected(fmt::format("path:{} is not supported by this shell", command));
}

}

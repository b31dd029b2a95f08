#include "platform/shell/facilities.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <fmt/format.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include "platform/handles.hpp"
#include "platform/json_writer.hpp"

namespace platform::shell {

namespace fs = std::filesystem;

namespace {

using GCharPtr = CHandle<gchar, g_free>;

int base64_value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

json::Read<std::string> text_member(json::Value const& arguments, std::string_view key)
{
    if (!arguments.is_object())
        return std::unexpected(fmt::format("missing required key {}", key));
    auto found = arguments.find(key);
    if (found == arguments.end())
        return std::unexpected(fmt::format("missing required key {}", key));
    auto text = json::read_text(*found);
    if (!text)
        return std::unexpected(fmt::format("invalid `{}`: {}", key, text.error()));
    return text;
}

json::Read<void> write_whole_file(std::string const& path, std::string_view bytes)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0)
        return std::unexpected(fmt::format("failed to open {}: {}", path, std::strerror(errno)));
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            int error = errno;
            ::close(fd);
            return std::unexpected(fmt::format("failed to write {}: {}", path, std::strerror(error)));
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    if (::close(fd) != 0)
        return std::unexpected(fmt::format("failed to write {}: {}", path, std::strerror(errno)));
    return {};
}

// One pending save dialog: alive from show until its response.
struct SaveDialog {
    GtkFileChooserNative* chooser = nullptr;
    FsScope* scope = nullptr;
    InvokeResponder respond;
};

void on_save_response(GtkNativeDialog* dialog, gint response, gpointer data) noexcept
{
    auto* pending = static_cast<SaveDialog*>(data);
    InvokeResult result { true, "null" };
    try {
        if (response == GTK_RESPONSE_ACCEPT) {
            GCharPtr file(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
            if (file) {
                // The chosen file becomes writable before the page learns its path.
                if (pending->scope->add_file(fs::path(file.get())))
                    result = { true, json::quote(file.get()) };
                else
                    result = { false, fmt::format("failed to add {} to the file scope", file.get()) };
            }
        }
    } catch (std::exception const& error) {
        result = { false, error.what() };
    }
    pending->respond(std::move(result));
    g_object_unref(pending->chooser);
    delete pending;
}

}

std::optional<std::string> decode_base64(std::string_view text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        std::array<int, 4> v {};
        int padding = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            char c = text[i + j];
            bool last_group = i + 4 == text.size();
            if (c == '=' && last_group && j >= 2) {
                v[j] = 0;
                ++padding;
                continue;
            }
            if (padding)
                return std::nullopt; // data after "="
            v[j] = base64_value(c);
            if (v[j] < 0)
                return std::nullopt;
        }
        std::uint32_t group = (static_cast<std::uint32_t>(v[0]) << 18) | (static_cast<std::uint32_t>(v[1]) << 12)
            | (static_cast<std::uint32_t>(v[2]) << 6) | static_cast<std::uint32_t>(v[3]);
        out.push_back(static_cast<char>(group >> 16));
        if (padding < 2)
            out.push_back(static_cast<char>((group >> 8) & 0xff));
        if (padding < 1)
            out.push_back(static_cast<char>(group & 0xff));
    }
    return out;
}

json::Read<void> write_file(FsScope const& scope, json::Value const& arguments)
{
    auto path = TRY(text_member(arguments, "path"));
    auto data = TRY(text_member(arguments, "data"));
    // The resolved target is what was checked, so that is what gets opened, and a link
    // put in its place meanwhile is not followed.
    auto target = FsScope::resolve(fs::path(path));
    if (!target || !scope.allows(*target))
        return std::unexpected(FsScope::forbidden_text(path));
    auto bytes = decode_base64(data);
    if (!bytes)
        return std::unexpected(std::string("invalid `data`: not standard base64"));
    return write_whole_file(target->string(), *bytes);
}

void add_dropped_uris(FsScope& scope, std::span<std::string const> uris)
{
    for (auto const& uri : uris) {
        GCharPtr path(g_filename_from_uri(uri.c_str(), nullptr, nullptr));
        if (!path)
            continue;
        std::error_code error;
        if (fs::is_directory(fs::path(path.get()), error))
            scope.add_folder(fs::path(path.get()), FsScope::Depth::Recursive);
        else
            scope.add_file(fs::path(path.get()));
    }
}

Facilities::Facilities(FsScope& scope)
    : m_scope(scope)
{
}

void Facilities::enable(Facility facility)
{
    if (facility == Facility::Dialog)
        m_dialogs = true;
    else
        m_files = true;
}

std::string Facilities::not_supported_text(std::string_view name)
{
    return fmt::format("{} is not supported by this shell", name);
}

void Facilities::call(std::string_view name, json::Value const& arguments, InvokeResponder respond)
{
    if (name == "dialog:save" && m_dialogs) {
        save_dialog(arguments, std::move(respond));
        return;
    }
    if (name == "fs:write_file" && m_files) {
        // The archive can be large: decode and write off the main thread.
        std::thread([scope = &m_scope, arguments, respond = std::move(respond)]() mutable noexcept {
            InvokeResult result { true, "null" };
            try {
                auto written = write_file(*scope, arguments);
                if (!written)
                    result = { false, written.error() };
            } catch (std::exception const& error) {
                result = { false, error.what() };
            }
            respond(std::move(result));
        }).detach();
        return;
    }
    respond({ false, not_supported_text(name) });
}

void Facilities::save_dialog(json::Value const& arguments, InvokeResponder respond)
{
    std::string title = "Save File";
    std::string default_path;
    if (arguments.is_object()) {
        if (auto found = arguments.find("title"); found != arguments.end() && found->is_string())
            title = found->get<std::string>();
        if (auto found = arguments.find("defaultPath"); found != arguments.end() && found->is_string())
            default_path = found->get<std::string>();
    }

    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        title.c_str(), m_parent ? GTK_WINDOW(m_parent) : nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
    GtkFileChooser* file_chooser = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_do_overwrite_confirmation(file_chooser, TRUE);
    if (!default_path.empty()) {
        fs::path suggested(default_path);
        if (suggested.has_parent_path() && suggested.is_absolute())
            gtk_file_chooser_set_current_folder(file_chooser, suggested.parent_path().c_str());
        gtk_file_chooser_set_current_name(file_chooser, suggested.filename().c_str());
    }
    if (arguments.is_object()) {
        auto filters = arguments.find("filters");
        if (filters != arguments.end() && filters->is_array()) {
            for (auto const& filter : *filters) {
                if (!filter.is_object())
                    continue;
                GtkFileFilter* gtk_filter = gtk_file_filter_new();
                if (auto label = filter.find("name"); label != filter.end() && label->is_string())
                    gtk_file_filter_set_name(gtk_filter, label->get<std::string>().c_str());
                if (auto extensions = filter.find("extensions"); extensions != filter.end() && extensions->is_array()) {
                    for (auto const& extension : *extensions) {
                        if (extension.is_string())
                            gtk_file_filter_add_pattern(gtk_filter, ("*." + extension.get<std::string>()).c_str());
                    }
                }
                gtk_file_chooser_add_filter(file_chooser, gtk_filter); // takes the floating reference
            }
        }
    }

    auto* pending = new SaveDialog { chooser, &m_scope, std::move(respond) };
    g_signal_connect(chooser, "response", G_CALLBACK(on_save_response), pending);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}

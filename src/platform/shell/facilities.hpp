#pragma once
// The shell's own facilities as the page reaches them ("dialog:save", "fs:write_file"), after
// the access check has passed. Of everything the permission table allows, the save dialog and
// the whole-file write are built; every other allowed call is answered with
// "{name} is not supported by this shell", which the page can tell from a refusal.
// call() runs on the GTK main thread; its answer may come later, from any thread.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/json.hpp"
#include "platform/shell/bridge.hpp"
#include "platform/shell/fs_scope.hpp"

namespace platform::shell {

enum class Facility {
    Dialog,
    FileSystem,
};

class Facilities {
public:
    explicit Facilities(FsScope& scope);

    void enable(Facility facility);

    // The window the dialogs belong to (a GtkWindow*); null until the window exists.
    void set_parent_window(void* gtk_window) { m_parent = gtk_window; }

    void call(std::string_view name, json::Value const& arguments, InvokeResponder respond);

    // "{name} is not supported by this shell"
    static std::string not_supported_text(std::string_view name);

private:
    void save_dialog(json::Value const& arguments, InvokeResponder respond);

    FsScope& m_scope;
    bool m_dialogs = false;
    bool m_files = false;
    void* m_parent = nullptr;
};

// fs:write_file with {"path": TEXT, "data": BASE64 TEXT}: writes the bytes as the whole
// content of the file, creating or replacing it. "forbidden path: {path}" outside the scope.
json::Read<void> write_file(FsScope const& scope, json::Value const& arguments);

// Standard base64 with padding; none for anything else.
std::optional<std::string> decode_base64(std::string_view text);

// Adds the files and folders of a drop (file:// URIs) to the scope: a folder with everything
// below it. Entries that are not local files, or cannot be added, are skipped.
void add_dropped_uris(FsScope& scope, std::span<std::string const> uris);

}

#pragma once
// The dialog facility: the system's file chooser and message dialogs, modal to the window.
// Main thread only; each answer comes when the user closes the dialog.
//
//   ask {message, title, kind, yesButtonLabel, noButtonLabel}    → true for yes, else false
//   confirm {message, title, kind, okButtonLabel, cancelButtonLabel} → true for ok, else false
//   message {message, title, kind, okButtonLabel}                → the label of the button
//                                                                   pressed, null when closed
//   open {title, defaultPath, filters, multiple, directory, recursive} → the chosen path, a
//        list of them with `multiple`, null when cancelled; each chosen file (folder) is added
//        to the file scope before the answer, a folder with everything below it with `recursive`
//   save {title, defaultPath, filters}                            → the chosen path or null;
//        the one chosen file is added to the file scope before the answer
// `kind` is "info" (the default), "warning" or "error"; the settings may also sit in a nested
// "options" object. `filters` is a list of {name, extensions}.

#include <string_view>

#include "platform/json.hpp"
#include "platform/shell/bridge.hpp"
#include "platform/shell/fs_scope.hpp"

namespace platform::shell {

// `parent` is the GtkWindow* the dialog belongs to, or null.
void show_dialog(std::string_view command, json::Value const& arguments, FsScope& scope, void* parent,
    InvokeResponder respond);

// The scope additions of a confirmed open dialog; false when one fails.
bool add_chosen(FsScope& scope, std::filesystem::path const& chosen, bool folder, bool recursive);

}

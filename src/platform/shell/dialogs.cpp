/*
 * Shows file choosers and message dialogs for the `dialog` facility without blocking. show_dialog
 * dispatches on the command, and each show function checks its arguments and builds the GTK
 * dialog. It then moves the responder into a heap record that the "response" signal receives, and
 * returns at once. The signal handler answers the call, releases the dialog and deletes the
 * record. Every chosen path is added to the FsScope before the page is told it.
 */
#include "platform/shell/dialogs.hpp"

#include <vector>

#include <fmt/format.h>
#include <gtk/gtk.h>

#include "platform/handles.hpp"
#include "platform/json_writer.hpp"
#include "platform/shell/facility_arguments.hpp"

namespace platform::shell {

namespace fs = std::filesystem;

namespace {

using GCharPtr = CHandle<gchar, g_free>;

// Heap-allocated per dialog, alive from showing until the response handler deletes it. `chooser`
// holds the reference made by gtk_file_chooser_native_new; `scope` must outlive the dialog.
struct FileDialog {
    GtkFileChooserNative* chooser = nullptr;
    FsScope* scope = nullptr;
    InvokeResponder respond;
    bool save = false;
    bool multiple = false;
    bool folders = false;
    bool recursive = false;
};

std::string added_failure(fs::path const& path)
{
    return fmt::format("failed to add {} to the file scope", path.string());
}

// Each filename in the GTK list is owned by GCharPtr and freed with g_free, and the list cells are
// freed after. No selection gives null. A single choice is a quoted string; with `multiple`, an
// array even for one path.
InvokeResult chosen_answer(FileDialog const& pending, GtkFileChooser* chooser)
{
    std::vector<std::string> chosen;
    GSList* files = gtk_file_chooser_get_filenames(chooser);
    for (GSList* file = files; file; file = file->next) {
        GCharPtr name(static_cast<gchar*>(file->data));
        chosen.emplace_back(name.get());
    }
    g_slist_free(files);
    if (chosen.empty())
        return { true, "null" };
    // Every path becomes reachable before the page learns it.
    for (auto const& path : chosen) {
        bool const added = pending.save ? pending.scope->add_file(path)
                                        : add_chosen(*pending.scope, path, pending.folders, pending.recursive);
        // The first path that cannot be added rejects the whole call; paths added before it stay
        // in the scope.
        if (!added)
            return { false, added_failure(path) };
    }
    if (!pending.multiple)
        return { true, json::quote(chosen.front()) };
    return { true, json::to_json_text(chosen) };
}

// Any response other than accept, such as cancel or closing the dialog, answers null. The function
// is noexcept and catches exceptions so none escape into the GTK C callback. The answer is sent
// before the chooser and record are released.
void on_file_response(GtkNativeDialog* dialog, gint response, gpointer data) noexcept
{
    auto* pending = static_cast<FileDialog*>(data);
    InvokeResult result { true, "null" };
    try {
        if (response == GTK_RESPONSE_ACCEPT)
            result = chosen_answer(*pending, GTK_FILE_CHOOSER(dialog));
    } catch (std::exception const& error) {
        result = { false, error.what() };
    }
    pending->respond(std::move(result));
    g_object_unref(pending->chooser);
    delete pending;
}

// Absent `filters` adds nothing. Each entry must be an object. A null or absent `extensions`
// yields a filter with no patterns, and extension "txt" becomes the pattern "*.txt". On a failure,
// filters already attached are released together with the chooser by the caller.
json::Read<void> add_filters(GtkFileChooser* chooser, json::Value const& arguments)
{
    json::Value const* filters = option(arguments, "filters");
    if (!filters)
        return {};
    if (!filters->is_array())
        return std::unexpected("invalid `filters`: " + json::invalid_type(*filters, "a sequence"));
    for (auto const& filter : *filters) {
        if (!filter.is_object())
            return std::unexpected("invalid `filters`: " + json::invalid_type(filter, "struct DialogFilter"));
        auto name = TRY(optional_text(filter, "name"));
        std::vector<std::string> extensions;
        if (auto found = filter.find("extensions"); found != filter.end() && !found->is_null()) {
            auto list = json::read_text_list(*found);
            if (!list)
                return std::unexpected("invalid `filters`: " + list.error());
            extensions = std::move(*list);
        }
        GtkFileFilter* gtk_filter = gtk_file_filter_new();
        if (name)
            gtk_file_filter_set_name(gtk_filter, name->c_str());
        for (auto const& extension : extensions)
            gtk_file_filter_add_pattern(gtk_filter, ("*." + extension).c_str());
        gtk_file_chooser_add_filter(chooser, gtk_filter); // takes the floating reference
    }
    return {};
}

// `respond` is taken by reference and moved only when the record is created. Every earlier return
// leaves it intact for show_dialog to answer the failure.
json::Read<void> show_file_dialog(bool save, json::Value const& arguments, FsScope& scope, void* parent,
    InvokeResponder& respond)
{
    // The && short-circuits, so for save these options are never read, and invalid values there
    // cause no error.
    bool const multiple = !save && TRY(flag_option(arguments, "multiple", false));
    bool const folders = !save && TRY(flag_option(arguments, "directory", false));
    bool const recursive = !save && TRY(flag_option(arguments, "recursive", false));
    auto title = TRY(text_option(arguments, "title"));
    auto default_path = TRY(text_option(arguments, "defaultPath"));
    GtkFileChooserAction const action
        = save ? GTK_FILE_CHOOSER_ACTION_SAVE : folders ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    std::string const shown_title = title ? *title : save ? "Save File" : folders ? "Open Folder" : "Open File";

    GtkFileChooserNative* native = gtk_file_chooser_native_new(shown_title.c_str(), parent ? GTK_WINDOW(parent) : nullptr,
        action, save ? "_Save" : "_Open", "_Cancel");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
    if (auto filters = add_filters(chooser, arguments); !filters) {
        g_object_unref(native);
        return filters;
    }
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, save);
    // A path with an embedded NUL is ignored, since c_str() would cut it short.
    if (default_path && !default_path->empty() && default_path->find('\0') == std::string::npos) {
        fs::path suggested(*default_path);
        std::error_code error;
        // For open, an existing absolute folder becomes the starting folder. Otherwise, an
        // absolute path's parent is the starting folder; save also pre-fills the name, and open
        // pre-selects the file. For example, save "/home/a/report.txt" opens in /home/a with name
        // report.txt, while a relative "report.txt" only sets the name.
        if (!save && suggested.is_absolute() && fs::is_directory(suggested, error)) {
            gtk_file_chooser_set_current_folder(chooser, suggested.c_str());
        } else {
            if (suggested.has_parent_path() && suggested.is_absolute())
                gtk_file_chooser_set_current_folder(chooser, suggested.parent_path().c_str());
            if (save)
                gtk_file_chooser_set_current_name(chooser, suggested.filename().c_str());
            else if (suggested.is_absolute())
                gtk_file_chooser_set_filename(chooser, suggested.c_str());
        }
    }

    // Ownership of the record passes to on_file_response, which deletes it.
    auto* pending = new FileDialog { native, &scope, std::move(respond), save, multiple, folders, recursive };
    g_signal_connect(native, "response", G_CALLBACK(on_file_response), pending);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
    return {};
}

// --- message dialogs ---

enum class Buttons {
    Ok,
    OkCancel,
    YesNo,
};

// ok_label is kept so that an Ok-only dialog can answer with the label of the button pressed.
struct MessageDialog {
    InvokeResponder respond;
    Buttons buttons;
    std::string ok_label;
};

// An Ok-only dialog answers the quoted label when accepted and null otherwise; the two-button
// kinds answer true or false. Closing the dialog counts as not accepted. The widget is destroyed
// after answering, then the record is deleted.
void on_message_response(GtkDialog* dialog, gint response, gpointer data) noexcept
{
    auto* pending = static_cast<MessageDialog*>(data);
    InvokeResult result { true, "false" };
    try {
        bool const accepted = response == GTK_RESPONSE_ACCEPT;
        if (pending->buttons == Buttons::Ok)
            result = { true, accepted ? json::quote(pending->ok_label) : std::string("null") };
        else
            result = { true, accepted ? "true" : "false" };
    } catch (std::exception const& error) {
        result = { false, error.what() };
    }
    pending->respond(std::move(result));
    gtk_widget_destroy(GTK_WIDGET(dialog));
    delete pending;
}

// An absent `kind` means info; any other unknown text is an error.
json::Read<GtkMessageType> message_kind(json::Value const& arguments)
{
    auto kind = TRY(text_option(arguments, "kind"));
    if (!kind || *kind == "info")
        return GTK_MESSAGE_INFO;
    if (*kind == "warning")
        return GTK_MESSAGE_WARNING;
    if (*kind == "error")
        return GTK_MESSAGE_ERROR;
    return std::unexpected(fmt::format("invalid `kind`: unknown variant `{}`, expected one of `info`, `warning`, `error`", *kind));
}

json::Read<void> show_message_dialog(Buttons buttons, json::Value const& arguments, void* parent, InvokeResponder& respond)
{
    auto text = TRY(text_argument(arguments, "message"));
    auto title = TRY(text_option(arguments, "title"));
    GtkMessageType const kind = TRY(message_kind(arguments));
    std::string ok_label = "Ok";
    std::string cancel_label;
    // Each kind reads its own optional label keys, with defaults for missing ones; an Ok-only
    // dialog has no cancel label.
    switch (buttons) {
    case Buttons::Ok:
        ok_label = TRY(text_option(arguments, "okButtonLabel")).value_or("Ok");
        break;
    case Buttons::OkCancel:
        ok_label = TRY(text_option(arguments, "okButtonLabel")).value_or("Ok");
        cancel_label = TRY(text_option(arguments, "cancelButtonLabel")).value_or("Cancel");
        break;
    case Buttons::YesNo:
        ok_label = TRY(text_option(arguments, "yesButtonLabel")).value_or("Yes");
        cancel_label = TRY(text_option(arguments, "noButtonLabel")).value_or("No");
        break;
    }

    // The message is shown as plain text, never as markup.
    GtkWidget* dialog = gtk_message_dialog_new(parent ? GTK_WINDOW(parent) : nullptr,
        static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), kind, GTK_BUTTONS_NONE, "%s",
        text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title ? title->c_str() : "");
    // The cancel button is added before the accept button, and accept is the default response, so
    // Enter confirms.
    if (buttons != Buttons::Ok)
        gtk_dialog_add_button(GTK_DIALOG(dialog), cancel_label.c_str(), GTK_RESPONSE_REJECT);
    gtk_dialog_add_button(GTK_DIALOG(dialog), ok_label.c_str(), GTK_RESPONSE_ACCEPT);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    // As in show_file_dialog, `respond` is moved only here, after every check that can fail.
    auto* pending = new MessageDialog { std::move(respond), buttons, ok_label };
    g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), pending);
    gtk_widget_show_all(dialog);
    return {};
}

}

// A chosen file is added by itself. A chosen folder is added alone, or with everything under it
// when `recursive` is set.
bool add_chosen(FsScope& scope, fs::path const& chosen, bool folder, bool recursive)
{
    if (!folder)
        return scope.add_file(chosen);
    return scope.add_folder(chosen, recursive ? FsScope::Depth::Recursive : FsScope::Depth::FolderOnly);
}

void show_dialog(std::string_view command, json::Value const& arguments, FsScope& scope, void* parent,
    InvokeResponder respond)
{
    json::Read<void> shown;
    if (command == "save" || command == "open")
        shown = show_file_dialog(command == "save", arguments, scope, parent, respond);
    else if (command == "message")
        shown = show_message_dialog(Buttons::Ok, arguments, parent, respond);
    else if (command == "confirm")
        shown = show_message_dialog(Buttons::OkCancel, arguments, parent, respond);
    else if (command == "ask")
        shown = show_message_dialog(Buttons::YesNo, arguments, parent, respond);
    else
        shown = std::unexpected(fmt::format("dialog:{} is not supported by this shell", command));
    // On every failure path the show functions return before moving `respond`, so it still holds
    // the caller's responder here. An empty responder means no answer is sent.
    if (!shown && respond)
        respond({ false, shown.error() });
}

}

/*
 * Turns the page's save request into a native GTK file chooser and passes the chosen path to a
 * callback. decode_save_request checks the JSON and stops at the first field of the wrong shape.
 * show_save_dialog sets up the chooser and returns without waiting; the answer comes later through
 * on_response.
 */
#include "platform/webview/save_dialog.hpp"

#include <gtk/gtk.h>

#include <filesystem>

namespace tessiva {

namespace {

// Carries the chooser's reference and the callback from show_save_dialog to on_response, which
// releases both.
struct DialogRun {
    GtkFileChooserNative* chooser;
    std::function<void(std::optional<std::string>)> done;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto* run = static_cast<DialogRun*>(data);
    std::optional<std::string> path;
    if (response == GTK_RESPONSE_ACCEPT) {
        // A null name, as for a choice without a local path, leaves path empty and so reaches the
        // callback like a cancel. The text belongs to this function and must be freed.
        if (char* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            path = file;
            g_free(file);
        }
    }
    // The callback is moved out first because run is deleted before the call; it then starts with
    // the dialog's state already released.
    auto done = std::move(run->done);
    g_object_unref(run->chooser);
    delete run;
    done(std::move(path));
}

}  // namespace

Result<SaveRequest> decode_save_request(const Json& args) {
    SaveRequest req;
    if (!args.is_object()) return fail("invalid args for plugin:dialog|save: expected an object");
    // A missing or null field counts as not given and leaves the default empty.
    if (auto it = args.find("defaultPath"); it != args.end() && !it->is_null()) {
        if (!it->is_string()) return fail("invalid args `defaultPath` for plugin:dialog|save: expected a string");
        req.default_path = it->get<std::string>();
    }
    if (auto it = args.find("filters"); it != args.end() && !it->is_null()) {
        if (!it->is_array()) return fail("invalid args `filters` for plugin:dialog|save: expected a list");
        for (const Json& f : *it) {
            // The order of the tests matters: indexing a const Json with a missing key is
            // undefined, so contains must come before each lookup.
            if (!f.is_object() || !f.contains("name") || !f["name"].is_string() || !f.contains("extensions") ||
                !f["extensions"].is_array()) {
                return fail("invalid args `filters` for plugin:dialog|save: expected {name, extensions}");
            }
            FileFilter filter{f["name"].get<std::string>(), {}};
            for (const Json& e : f["extensions"]) {
                if (!e.is_string()) return fail("invalid args `filters` for plugin:dialog|save: extensions are texts");
                filter.extensions.push_back(e.get<std::string>());
            }
            req.filters.push_back(std::move(filter));
        }
    }
    return req;
}

void show_save_dialog(GtkWindow* parent, const SaveRequest& request,
                      std::function<void(std::optional<std::string>)> done) {
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new("Save File", parent, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
    GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);

    std::filesystem::path def(request.default_path);
    // "/exports/out.csv" opens in /exports, if that folder exists, with out.csv filled in;
    // "out.csv" or "sub/out.csv" sets only the name.
    if (def.has_parent_path() && def.is_absolute()) {
        std::error_code ec;
        // With an error code, a folder that cannot be examined counts as missing instead of
        // throwing.
        if (std::filesystem::is_directory(def.parent_path(), ec)) {
            gtk_file_chooser_set_current_folder(fc, def.parent_path().c_str());
        }
    }
    if (def.has_filename()) gtk_file_chooser_set_current_name(fc, def.filename().c_str());

    for (const auto& f : request.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        for (const auto& ext : f.extensions) {
            std::string pattern = "*." + ext;
            gtk_file_filter_add_pattern(filter, pattern.c_str());
        }
        gtk_file_chooser_add_filter(fc, filter);  // takes the floating reference
    }

    // No window owns a native chooser, so the reference from its creation is kept in run until the
    // response arrives.
    auto* run = new DialogRun{chooser, std::move(done)};
    g_signal_connect(chooser, "response", G_CALLBACK(on_response), run);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace tessiva

/*
 * Mirrors the desktop's colour-scheme preference in GTK's dark-theme setting, using the settings
 * portal on the session bus. The work is a chain of asynchronous callbacks: the proxy is created,
 * on_proxy subscribes to changes and asks for the current value, and both on_read and
 * on_setting_changed pass what they get to apply_color_scheme. When a step fails the chain ends
 * quietly and the theme stays as it was.
 */
#include "platform/webview/appearance.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <spdlog/spdlog.h>

#include <cstring>

namespace tessiva {

namespace {

constexpr const char* APPEARANCE_NS = "org.freedesktop.appearance";
constexpr const char* COLOR_SCHEME_KEY = "color-scheme";

// 1 = prefer dark, 2 = prefer light, 0 = no preference.
void apply_color_scheme(GVariant* value) {
    if (!value) return;
    GVariant* v = g_variant_ref(value);
    // The value may be wrapped in several variants, so they are peeled until a plain value is
    // left. Each inner value comes with its own reference, which lets the outer one be released; v
    // holds exactly one reference throughout.
    while (g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT)) {
        GVariant* inner = g_variant_get_variant(v);
        g_variant_unref(v);
        v = inner;
    }
    bool known = g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32);
    guint32 scheme = known ? g_variant_get_uint32(v) : 0;
    g_variant_unref(v);
    if (!known) return;
    if (GtkSettings* settings = gtk_settings_get_default()) {
        // Both 0 and 2 give FALSE: no preference is treated like light.
        g_object_set(settings, "gtk-application-prefer-dark-theme", scheme == 1 ? TRUE : FALSE, nullptr);
    }
}

void on_setting_changed(GDBusProxy*, gchar*, gchar* signal, GVariant* params, gpointer) {
    if (std::strcmp(signal, "SettingChanged") != 0) return;
    const char* ns = nullptr;
    const char* key = nullptr;
    GVariant* value = nullptr;
    // "&s" lends strings that live inside params and must not be freed, while "v" gives a new
    // reference that is released below.
    g_variant_get(params, "(&s&sv)", &ns, &key, &value);
    if (std::strcmp(ns, APPEARANCE_NS) == 0 && std::strcmp(key, COLOR_SCHEME_KEY) == 0) apply_color_scheme(value);
    if (value) g_variant_unref(value);
}

void on_read(GObject* source, GAsyncResult* res, gpointer) {
    GVariant* reply = g_dbus_proxy_call_finish(G_DBUS_PROXY(source), res, nullptr);
    if (!reply) return;  // no portal setting: the toolkit's theme stands
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    apply_color_scheme(value);
    if (value) g_variant_unref(value);
    g_variant_unref(reply);
}

void on_proxy(GObject*, GAsyncResult* res, gpointer) {
    GDBusProxy* proxy = g_dbus_proxy_new_for_bus_finish(res, nullptr);
    if (!proxy) return;
    // The proxy stays for the process's lifetime to keep receiving changes.
    g_signal_connect(proxy, "g-signal", G_CALLBACK(on_setting_changed), nullptr);
    // The read is sent after the signal is connected, so a change between the two is not missed.
    // It gives up after 2000 ms.
    g_dbus_proxy_call(proxy, "Read", g_variant_new("(ss)", APPEARANCE_NS, COLOR_SCHEME_KEY), G_DBUS_CALL_FLAGS_NONE, 2000,
                      nullptr, on_read, nullptr);
}

}  // namespace

void follow_system_appearance() {
    g_dbus_proxy_new_for_bus(G_BUS_TYPE_SESSION,
                             static_cast<GDBusProxyFlags>(G_DBUS_PROXY_FLAGS_DO_NOT_LOAD_PROPERTIES |
                                                          G_DBUS_PROXY_FLAGS_DO_NOT_AUTO_START),
                             nullptr, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                             "org.freedesktop.portal.Settings", nullptr, on_proxy, nullptr);
}

}  // namespace tessiva

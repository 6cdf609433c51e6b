#pragma once
// A keyring collection of a test's own inside the running gnome-keyring, so that a test can lock
// and unlock it without touching the collections other tests use. gnome-keyring creates and
// unlocks a collection with a master password only through its own interface (the standard one
// asks through a prompt, which a headless bus cannot show); locking is standard.
// Every call is synchronous and throws std::runtime_error on a D-Bus failure: test code only.
#include <gio/gio.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/credentials/credentials.hpp"

namespace tessiva::test {

inline constexpr const char* SECRETS_NAME = "org.freedesktop.secrets";
inline constexpr const char* SECRETS_PATH = "/org/freedesktop/secrets";
inline constexpr const char* GNOME_KEYRING_IFACE = "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface";

using Attributes = std::vector<std::pair<std::string, std::string>>;

// The attributes under which the store keeps the password key of a data directory.
inline Attributes password_key_attributes(const std::string& data_dir) {
    return {{"xdg:schema", credentials::KEY_SCHEMA_NAME},
            {"service", "app.tessiva.desktop"},
            {"account", "password-key"},
            {"data-dir", data_dir}};
}

class KeyringBus {
public:
    KeyringBus() {
        GError* error = nullptr;
        bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        check(error, "session bus");
        // A plain session: the master passwords travel in the clear, on a private test bus.
        GVariant* r = call(SECRETS_PATH, "org.freedesktop.Secret.Service", "OpenSession",
                           g_variant_new("(sv)", "plain", g_variant_new_string("")), "(vo)");
        GVariant* out = nullptr;
        const char* session = nullptr;
        g_variant_get(r, "(v&o)", &out, &session);
        session_ = session;
        g_variant_unref(out);
        g_variant_unref(r);
    }
    ~KeyringBus() { g_object_unref(bus_); }
    KeyringBus(const KeyringBus&) = delete;
    KeyringBus& operator=(const KeyringBus&) = delete;

    // A new unlocked collection with that label and master password; answers its object path.
    std::string create_collection(const std::string& label, const std::string& password) {
        GVariantBuilder props;
        g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&props, "{sv}", "org.freedesktop.Secret.Collection.Label", g_variant_new_string(label.c_str()));
        GVariant* r = call(SECRETS_PATH, GNOME_KEYRING_IFACE, "CreateWithMasterPassword",
                           g_variant_new("(a{sv}@(oayays))", &props, secret(password)), "(o)");
        const char* path = nullptr;
        g_variant_get(r, "(&o)", &path);
        std::string out = path;
        g_variant_unref(r);
        return out;
    }

    // Stores `text` in `collection` under the attributes (pairs name, value), replacing a match.
    void store_item(const std::string& collection, const std::string& label,
                    const Attributes& attributes, const std::string& text) {
        GVariantBuilder attrs;
        g_variant_builder_init(&attrs, G_VARIANT_TYPE("a{ss}"));
        for (const auto& [k, v] : attributes) g_variant_builder_add(&attrs, "{ss}", k.c_str(), v.c_str());
        GVariantBuilder props;
        g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&props, "{sv}", "org.freedesktop.Secret.Item.Label", g_variant_new_string(label.c_str()));
        g_variant_builder_add(&props, "{sv}", "org.freedesktop.Secret.Item.Attributes", g_variant_builder_end(&attrs));
        GVariant* r = call(collection, "org.freedesktop.Secret.Collection", "CreateItem",
                           g_variant_new("(a{sv}@(oayays)b)", &props, secret(text), TRUE), "(oo)");
        g_variant_unref(r);
    }

    void lock(const std::string& collection) {
        const char* paths[] = {collection.c_str(), nullptr};
        GVariant* r = call(SECRETS_PATH, "org.freedesktop.Secret.Service", "Lock",
                           g_variant_new("(@ao)", g_variant_new_objv(paths, -1)), "(aoo)");
        g_variant_unref(r);
    }

    void unlock(const std::string& collection, const std::string& password) {
        GVariant* r = call(SECRETS_PATH, GNOME_KEYRING_IFACE, "UnlockWithMasterPassword",
                           g_variant_new("(o@(oayays))", collection.c_str(), secret(password)), "()");
        g_variant_unref(r);
    }

    bool locked(const std::string& collection) {
        GVariant* r = call(collection, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), "(v)");
        GVariant* v = nullptr;
        g_variant_get(r, "(v)", &v);
        bool out = g_variant_get_boolean(v);
        g_variant_unref(v);
        g_variant_unref(r);
        return out;
    }

    void delete_collection(const std::string& collection) {
        GVariant* r = call(collection, "org.freedesktop.Secret.Collection", "Delete", nullptr, "(o)");
        g_variant_unref(r);
    }

    // How many items, locked or not, any collection holds under these attributes.
    std::size_t count_items(const Attributes& attributes) {
        GVariantBuilder attrs;
        g_variant_builder_init(&attrs, G_VARIANT_TYPE("a{ss}"));
        for (const auto& [k, v] : attributes) g_variant_builder_add(&attrs, "{ss}", k.c_str(), v.c_str());
        GVariant* r = call(SECRETS_PATH, "org.freedesktop.Secret.Service", "SearchItems",
                           g_variant_new("(a{ss})", &attrs), "(aoao)");
        GVariant* unlocked = g_variant_get_child_value(r, 0);
        GVariant* locked = g_variant_get_child_value(r, 1);
        std::size_t n = g_variant_n_children(unlocked) + g_variant_n_children(locked);
        g_variant_unref(unlocked);
        g_variant_unref(locked);
        g_variant_unref(r);
        return n;
    }

private:
    GDBusConnection* bus_ = nullptr;
    std::string session_;

    static void check(GError* error, const std::string& what) {
        if (!error) return;
        std::string text = what + ": " + error->message;
        g_error_free(error);
        throw std::runtime_error(text);
    }

    GVariant* secret(const std::string& value) {
        GVariant* params = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1);
        GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, value.data(), value.size(), 1);
        return g_variant_new("(o@ay@ays)", session_.c_str(), params, bytes, "text/plain");
    }

    GVariant* call(const std::string& path, const char* iface, const char* method, GVariant* args, const char* reply) {
        GError* error = nullptr;
        GVariant* r = g_dbus_connection_call_sync(bus_, SECRETS_NAME, path.c_str(), iface, method, args,
                                                  G_VARIANT_TYPE(reply), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
        check(error, std::string(method) + " on " + path);
        return r;
    }
};

}  // namespace tessiva::test

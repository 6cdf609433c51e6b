#include "platform/credentials/credentials.hpp"

#include <libsecret/secret.h>
#include <openssl/crypto.h>

#include <functional>

namespace tessiva::credentials {

namespace {

constexpr const char* SERVICE = "app.tessiva.desktop";
constexpr const char* ACCOUNT = "password-key";
constexpr const char* STORE_NAME = "the system credential store (Secret Service)";
constexpr const char* HINT = "; a keyring such as GNOME Keyring or KWallet must be running and unlocked";

// Static, so the pointer stays valid after the return. The entry with a null name ends the
// attribute list, and the names must match the keys that Attributes inserts.
const SecretSchema* key_schema() {
    static const SecretSchema schema = {
        KEY_SCHEMA_NAME,
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"data-dir", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}

// Owns the attribute table for one operation, and must outlive the run_async call that uses it.
// The table releases keys and values with g_free, hence the g_strdup copies. A copied object would
// drop the same reference twice, so copying is disabled.
struct Attributes {
    GHashTable* table;
    explicit Attributes(const std::filesystem::path& data_dir) {
        table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
        g_hash_table_insert(table, g_strdup("service"), g_strdup(SERVICE));
        g_hash_table_insert(table, g_strdup("account"), g_strdup(ACCOUNT));
        // The path goes in as spelled: "/a/b" and "/a/./b" name two different entries.
        g_hash_table_insert(table, g_strdup("data-dir"), g_strdup(data_dir.c_str()));
    }
    ~Attributes() { g_hash_table_unref(table); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
};

struct Pending {
    GAsyncResult* result = nullptr;
    bool timed_out = false;
};

// The result is only borrowed during the callback. The extra reference keeps it alive for the
// finish function, after which the caller drops it; setting it also ends the wait in run_async.
void on_ready(GObject*, GAsyncResult* res, gpointer data) {
    static_cast<Pending*>(data)->result = G_ASYNC_RESULT(g_object_ref(res));
}

struct TimeoutData {
    GCancellable* cancellable;
    Pending* pending;
};

gboolean on_timeout(gpointer data) {
    auto* t = static_cast<TimeoutData*>(data);
    // Cancelling makes the call finish with an ordinary error, so this flag is what lets describe
    // report a time-out. The wait still goes on until on_ready has delivered the result.
    t->pending->timed_out = true;
    g_cancellable_cancel(t->cancellable);
    return G_SOURCE_REMOVE;
}

// A private main context made the thread's default for one credential operation. Every libsecret
// object of the operation is made and released while it is current: a proxy released later hands
// its signal clean-up to the context it was made on, and a context already gone would leak it. On
// leaving, what was queued on it runs before it goes.
struct ContextScope {
    GMainContext* ctx = g_main_context_new();
    ContextScope() { g_main_context_push_thread_default(ctx); }
    ~ContextScope() {
        while (g_main_context_iteration(ctx, FALSE)) {
        }
        g_main_context_pop_thread_default(ctx);
        g_main_context_unref(ctx);
    }
    ContextScope(const ContextScope&) = delete;
    ContextScope& operator=(const ContextScope&) = delete;
};

// Starts one asynchronous libsecret call on the operation's context (a ContextScope of the caller)
// and iterates it until the call completes or `limit` cancels it; answers the GAsyncResult (owned).
GAsyncResult* run_async(const std::function<void(GCancellable*, GAsyncReadyCallback, gpointer)>& start,
                        bool& timed_out, std::chrono::seconds limit = CREDENTIAL_TIMEOUT) {
    GMainContext* ctx = g_main_context_get_thread_default();
    GCancellable* cancellable = g_cancellable_new();
    Pending pending;
    TimeoutData td{cancellable, &pending};
    GSource* timer = g_timeout_source_new(
        static_cast<guint>(std::chrono::duration_cast<std::chrono::milliseconds>(limit).count()));
    g_source_set_callback(timer, on_timeout, &td, nullptr);
    g_source_attach(timer, ctx);

    start(cancellable, on_ready, &pending);
    while (!pending.result) g_main_context_iteration(ctx, TRUE);

    g_source_destroy(timer);
    g_source_unref(timer);
    // Let callbacks that the call queued on this context run before the caller goes on.
    while (g_main_context_iteration(ctx, FALSE)) {
    }
    g_object_unref(cancellable);
    timed_out = pending.timed_out;
    return pending.result;
}

// Takes ownership of `error`, which may be null. A time-out outranks the error's own message,
// which would then only speak of a cancellation: "Cannot read the password key from ...: no answer
// within 30 seconds; a keyring ...".
std::string describe(const char* action, GError* error, bool timed_out) {
    std::string reason;
    if (timed_out) {
        reason = "no answer within " + std::to_string(CREDENTIAL_TIMEOUT.count()) + " seconds";
    } else if (error && error->message && *error->message) {
        reason = error->message;
    } else {
        reason = "unknown error";
    }
    if (error) g_error_free(error);
    return std::string("Cannot ") + action + " " + STORE_NAME + ": " + reason + HINT;
}

// The answer for a keyring that stays locked: distinct from a missing key, because the key may
// well be inside it, so nothing may be made or written in its place.
std::string locked_text(const std::string& reason) {
    return std::string(LOCKED_PREFIX) + "the keyring of " + STORE_NAME +
           " that holds (or is to hold) the password key is locked, and it was not unlocked (" + reason +
           "). Unlock it (GNOME Keyring's \"Login\" keyring, for example in Passwords and Keys, or KWallet), then try "
           "again; nothing was changed and the saved connections are kept.";
}

// Owns one GObject reference.
struct Ref {
    gpointer p = nullptr;
    Ref() = default;
    explicit Ref(gpointer o) : p(o) {}
    ~Ref() {
        if (p) g_object_unref(p);
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
};

// Owns a list of GObject references.
struct RefList {
    GList* list = nullptr;
    ~RefList() { reset(nullptr); }
    void reset(GList* l) {
        if (list) g_list_free_full(list, g_object_unref);
        list = l;
    }
};

Result<SecretService*> get_service(const char* action) {
    bool timed_out = false;
    GAsyncResult* res = run_async(
        [](GCancellable* c, GAsyncReadyCallback cb, gpointer data) { secret_service_get(SECRET_SERVICE_NONE, c, cb, data); },
        timed_out);
    GError* error = nullptr;
    SecretService* service = secret_service_get_finish(res, &error);
    g_object_unref(res);
    if (!service) return fail(describe(action, error, timed_out));
    if (error) g_error_free(error);
    return service;
}

// The items under the key's attributes in every collection, locked ones included; the secrets
// of the unlocked ones are loaded.
Result<GList*> search(SecretService* service, GHashTable* attrs) {
    bool timed_out = false;
    GAsyncResult* res = run_async(
        [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
            secret_service_search(service, key_schema(), attrs,
                                  static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), c, cb,
                                  data);
        },
        timed_out);
    GError* error = nullptr;
    GList* items = secret_service_search_finish(service, res, &error);
    g_object_unref(res);
    if (error) {
        g_list_free_full(items, g_object_unref);
        return fail(describe("read the password key from", error, timed_out));
    }
    return items;
}

// The default collection when it exists and is locked (its proxy, owned), else nothing.
Result<gpointer> locked_default_collection(SecretService* service, const char* action) {
    bool timed_out = false;
    GAsyncResult* res = run_async(
        [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
            secret_collection_for_alias(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, c, cb, data);
        },
        timed_out);
    GError* error = nullptr;
    SecretCollection* collection = secret_collection_for_alias_finish(res, &error);
    g_object_unref(res);
    if (error) return fail(describe(action, error, timed_out));
    if (collection && !secret_collection_get_locked(collection)) {
        g_object_unref(collection);
        collection = nullptr;
    }
    return static_cast<gpointer>(collection);
}

// Asks the service to unlock `objects` (it may show the desktop's prompt); fails with the locked
// text when the prompt is dismissed, not answered within UNLOCK_TIMEOUT, or the unlock fails.
Result<void> unlock(SecretService* service, GList* objects) {
    bool timed_out = false;
    GAsyncResult* res = run_async(
        [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) { secret_service_unlock(service, objects, c, cb, data); },
        timed_out, UNLOCK_TIMEOUT);
    GError* error = nullptr;
    GList* unlocked = nullptr;
    gint count = secret_service_unlock_finish(service, res, &unlocked, &error);
    g_object_unref(res);
    g_list_free_full(unlocked, g_object_unref);
    if (timed_out) {
        if (error) g_error_free(error);
        return fail(locked_text("the unlock prompt had no answer within " + std::to_string(UNLOCK_TIMEOUT.count()) +
                                " seconds"));
    }
    if (error) {
        std::string reason = std::string("the unlock failed: ") + (error->message ? error->message : "unknown error");
        g_error_free(error);
        return fail(locked_text(reason));
    }
    if (count <= 0) return fail(locked_text("the unlock prompt was dismissed or could not be shown"));
    return {};
}

// The loaded secret of the first unlocked item, or nothing.
std::optional<std::string> first_secret(GList* items) {
    for (GList* l = items; l; l = l->next) {
        SecretValue* value = secret_item_get_secret(SECRET_ITEM(l->data));
        if (!value) continue;
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        std::optional<std::string> text(std::in_place, bytes, length);
        secret_value_unref(value);
        return text;
    }
    return std::nullopt;
}

}  // namespace

void wipe(std::string& s) {
    // Has to run before clear, which sets the size to zero and so loses the range to overwrite.
    if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
    s.clear();
}

Result<std::optional<std::string>> read_key_text(const std::filesystem::path& data_dir) {
    constexpr const char* action = "read the password key from";
    ContextScope scope;
    Attributes attrs(data_dir);
    auto service = get_service(action);
    if (!service) return std::move(service).take_error();
    Ref service_ref(*service);

    RefList items;
    auto found = search(*service, attrs.table);
    if (!found) return std::move(found).take_error();
    items.reset(*found);

    if (!items.list) {
        // A keyring may hide the items of a locked collection from a search: while the default
        // collection is locked, "no entry" proves nothing, so it is unlocked and searched again.
        auto collection = locked_default_collection(*service, action);
        if (!collection) return std::move(collection).take_error();
        if (!*collection) return std::optional<std::string>();
        Ref collection_ref(*collection);
        GList one{*collection, nullptr, nullptr};
        auto opened = unlock(*service, &one);
        if (!opened) return std::move(opened).take_error();
        auto again = search(*service, attrs.table);
        if (!again) return std::move(again).take_error();
        items.reset(*again);
        if (!items.list) return std::optional<std::string>();
    }

    if (auto text = first_secret(items.list)) return text;
    // Every entry found is locked: unlock them (the desktop's prompt), then read again.
    auto opened = unlock(*service, items.list);
    if (!opened) return std::move(opened).take_error();
    auto again = search(*service, attrs.table);
    if (!again) return std::move(again).take_error();
    items.reset(*again);
    if (auto text = first_secret(items.list)) return text;
    return fail(locked_text("it is still locked after the unlock"));
}

Result<void> write_key_text(const std::filesystem::path& data_dir, std::string_view text) {
    constexpr const char* action = "store the password key in";
    ContextScope scope;
    {
        // A locked default collection is unlocked first (the desktop's prompt), so that a refusal
        // reads as the locked keyring it is.
        auto service = get_service(action);
        if (!service) return std::move(service).take_error();
        Ref service_ref(*service);
        auto collection = locked_default_collection(*service, action);
        if (!collection) return std::move(collection).take_error();
        if (*collection) {
            Ref collection_ref(*collection);
            GList one{*collection, nullptr, nullptr};
            auto opened = unlock(*service, &one);
            if (!opened) return std::move(opened).take_error();
        }
    }
    Attributes attrs(data_dir);
    std::string secret(text);
    std::string label = "Tessiva password key (" + data_dir.string() + ")";
    bool timed_out = false;
    GAsyncResult* res = run_async(
        [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
            secret_password_storev(key_schema(), attrs.table, SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), c,
                                   cb, data);
        },
        timed_out);
    wipe(secret);
    GError* error = nullptr;
    gboolean ok = secret_password_store_finish(res, &error);
    g_object_unref(res);
    if (!ok || error) return fail(describe(action, error, timed_out));
    return {};
}

Result<void> delete_key(const std::filesystem::path& data_dir) {
    ContextScope scope;
    Attributes attrs(data_dir);
    bool timed_out = false;
    GAsyncResult* res = run_async(
        [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
            secret_password_clearv(key_schema(), attrs.table, c, cb, data);
        },
        timed_out);
    GError* error = nullptr;
    secret_password_clear_finish(res, &error);  // false without error: nothing to remove
    g_object_unref(res);
    if (error) return fail(describe("remove the password key from", error, timed_out));
    return {};
}

}  // namespace tessiva::credentials

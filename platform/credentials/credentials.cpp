/*
 * Reads, stores and removes one secret per data directory by turning libsecret's asynchronous
 * calls into blocking ones with a time limit. Each public operation builds its attributes, gives
 * run_async a lambda that starts the matching libsecret call, and passes the result it gets back
 * to that call's finish function. An error from the finish step goes through describe, which words
 * it and frees it.
 */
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

// Starts one asynchronous libsecret call on a private main context of this thread and iterates
// that context until it completes or the time-out cancels it; answers the GAsyncResult (owned).
GAsyncResult* run_async(const std::function<void(GCancellable*, GAsyncReadyCallback, gpointer)>& start,
                        bool& timed_out) {
    GMainContext* ctx = g_main_context_new();
    // Must come before start: GIO delivers a call's callback to the context that is the thread's
    // default when the call begins.
    g_main_context_push_thread_default(ctx);
    GCancellable* cancellable = g_cancellable_new();
    Pending pending;
    TimeoutData td{cancellable, &pending};
    GSource* timer = g_timeout_source_new(static_cast<guint>(
        std::chrono::duration_cast<std::chrono::milliseconds>(CREDENTIAL_TIMEOUT).count()));
    g_source_set_callback(timer, on_timeout, &td, nullptr);
    g_source_attach(timer, ctx);

    start(cancellable, on_ready, &pending);
    while (!pending.result) g_main_context_iteration(ctx, TRUE);

    // Removed before the queue is drained, so a late timer cannot mark a completed call as timed
    // out.
    g_source_destroy(timer);
    g_source_unref(timer);
    // Let callbacks that the call queued on this context run before it goes.
    while (g_main_context_iteration(ctx, FALSE)) {
    }
    g_object_unref(cancellable);
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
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

}  // namespace

void wipe(std::string& s) {
    // Has to run before clear, which sets the size to zero and so loses the range to overwrite.
    if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
    s.clear();
}

Result<std::optional<std::string>> read_key_text(const std::filesystem::path& data_dir) {
    Attributes attrs(data_dir);
    bool timed_out = false;
    GAsyncResult* res = run_async(
        [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
            secret_password_lookupv(key_schema(), attrs.table, c, cb, data);
        },
        timed_out);
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_nonpageable_finish(res, &error);
    g_object_unref(res);
    if (error) return fail(describe("read the password key from", error, timed_out));
    // Null without an error means that no entry matched, which is a successful, empty answer.
    if (!secret) return std::optional<std::string>();
    // Copied out first because the library's buffer is released on the next line. Wiping the
    // returned string is up to the caller.
    std::optional<std::string> text(std::in_place, secret);
    secret_password_free(secret);
    return text;
}

Result<void> write_key_text(const std::filesystem::path& data_dir, std::string_view text) {
    Attributes attrs(data_dir);
    // libsecret takes a null-terminated string, which a string_view need not be. The copy stays
    // alive through run_async and is wiped before the outcome is examined, so failures clear it
    // too.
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
    if (!ok || error) return fail(describe("store the password key in", error, timed_out));
    return {};
}

Result<void> delete_key(const std::filesystem::path& data_dir) {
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
    // Only an error counts as failure, so deleting the same key twice succeeds both times.
    if (error) return fail(describe("remove the password key from", error, timed_out));
    return {};
}

}  // namespace tessiva::credentials

/*
 * Finds the 32-byte key that seals saved passwords, or makes one when nothing depends on an older
 * key. obtain_key looks in the connections file first and moves a key found there to the
 * credential store, then reads the credential store, and only then mints a key. It works on a
 * store that is already held; get_or_create_encryption_key takes that hold for callers without
 * one. Key bytes and texts are wiped on the failure paths once they are no longer needed.
 */
#include "core/connections/password_key.hpp"

#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "base/base64.hpp"
#include "core/connections/held_store.hpp"
#include "core/connections/sealing.hpp"
#include "platform/credentials/credentials.hpp"

namespace tessiva {

namespace {

constexpr const char* KEY_MISSING_TEXT =
    "The password key is missing from the system credential store (the default Secret Service keyring, such as "
    "GNOME Keyring's \"Login\" or KWallet), but saved connections hold passwords sealed with it. Unlock that "
    "keyring, or restore the entry \"app.tessiva.desktop.PasswordKey\"; no new key was made, so those passwords "
    "are not lost.";

// The key text as a key, or nothing when it is not valid Base64 of 32 bytes.
std::optional<PasswordKey> key_from_text(std::string_view text) {
    // Text that decodes to, say, 16 bytes gives nothing, just like text that is not Base64; the
    // decoded bytes are wiped in both cases.
    auto bytes = base64_decode(text);
    if (!bytes) return std::nullopt;
    std::optional<PasswordKey> key;
    if (bytes->size() == PasswordKey{}.size()) {
        key.emplace();
        std::memcpy(key->data(), bytes->data(), key->size());
    }
    crypto::wipe(bytes->data(), bytes->size());
    return key;
}

}  // namespace

KeyWipe::~KeyWipe() { crypto::wipe(key.data(), key.size()); }

// The caller's hold must last for the whole call: it keeps two processes from each finding no key
// and minting different ones.
Result<PasswordKey> obtain_key(const AppHandle& app, Held& held) {
    kvstore::Store& store = *held.store;
    if (auto in_file = kvstore::get(store, KEY_MEMBER)) {
        if (!in_file->is_string()) {
            return fail("Invalid stored encryption key: \"encryption_key\" in connections.json is not a text; it was left unchanged");
        }
        std::string text = in_file->get<std::string>();
        in_file.reset();
        auto bytes = base64_decode(text);
        // Wiped before the decoding result is looked at, so the failure return below leaves no key
        // text here either.
        credentials::wipe(text);
        if (!bytes) return prefixed("Failed to decode key: ", std::move(bytes).take_error());
        if (bytes->size() != PasswordKey{}.size()) {
            std::size_t n = bytes->size();
            crypto::wipe(bytes->data(), bytes->size());
            return fail("Invalid stored encryption key: \"encryption_key\" in connections.json holds " + std::to_string(n) +
                        " bytes instead of 32; it was left unchanged");
        }
        PasswordKey key{};
        std::memcpy(key.data(), bytes->data(), key.size());
        crypto::wipe(bytes->data(), bytes->size());
        std::string key_text = base64_encode(key.data(), key.size());
        // The credential store is written before the file's member is removed. If the process
        // stops in between, the key exists in both places; the other order could leave it in
        // neither.
        auto written = credentials::write_key_text(app.data_dir, key_text);
        credentials::wipe(key_text);
        if (!written) {
            crypto::wipe(key.data(), key.size());
            return std::move(written).take_error();
        }
        kvstore::remove(store, KEY_MEMBER);
        auto saved = save_held(held);
        if (!saved) {
            // The credential store has the key but the file still shows it. The flag records the
            // pending removal, so later operations of this process see the member as gone and the
            // next successful write drops it.
            held.unsaved.key_moved = true;
            crypto::wipe(key.data(), key.size());
            return prefixed("Failed to save store: ", std::move(saved).take_error());
        }
        return key;
    }

    // A failed read ends the call; only a successful read that finds no entry goes on towards a
    // new key.
    auto stored = credentials::read_key_text(app.data_dir);
    if (!stored) return std::move(stored).take_error();
    if (*stored) {
        auto key = key_from_text(**stored);
        credentials::wipe(**stored);
        if (!key) {
            return fail("Invalid stored encryption key: the entry in the system credential store (Secret Service) is not a "
                        "32-byte key; it was left unchanged");
        }
        return *key;
    }

    // A new key would make every password sealed so far unreadable for good, and the old key may
    // only be out of reach for now (another keyring, a locked or reset one): mint one only while
    // no saved connection holds a sealed password.
    if (auto saved = kvstore::get(store, CONNECTIONS_MEMBER); saved && saved->is_structured() && !saved->empty())
        return fail(KEY_MISSING_TEXT);

    // Reached only with no key in either place and the connections member absent, empty or not a
    // container.
    PasswordKey key{};
    if (!crypto::random_bytes(key.data(), key.size())) return fail("Failed to generate encryption key");
    std::string key_text = base64_encode(key.data(), key.size());
    // A new key is returned only once it is stored; otherwise passwords could be sealed with a key
    // that nobody can find again.
    auto written = credentials::write_key_text(app.data_dir, key_text);
    credentials::wipe(key_text);
    if (!written) {
        crypto::wipe(key.data(), key.size());
        return std::move(written).take_error();
    }
    return key;
}

Result<PasswordKey> get_or_create_encryption_key(const AppHandle& app) {
    auto held = hold_store(app);
    if (!held) return std::move(held).take_error();
    return obtain_key(app, *held);
}

}  // namespace tessiva

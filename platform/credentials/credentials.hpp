#pragma once
// The system's credential store (Secret Service: GNOME Keyring, KWallet) through libsecret. It
// holds one secret per data directory: the Base64 text of that directory's password key, under
// the schema "app.tessiva.desktop.PasswordKey" with the attributes service, account and data-dir.
//
// Every call blocks its thread (run it on a blocking worker) but never longer than
// CREDENTIAL_TIMEOUT (UNLOCK_TIMEOUT while the desktop's unlock prompt is up): libsecret is driven
// asynchronously on a private main context, so a prompt that nobody answers cannot hang the
// caller. A keyring that holds (or is to hold) the key and stays locked, because its prompt was
// dismissed, could not be shown or had no answer, fails with a text that starts with
// LOCKED_PREFIX, never as a missing key. Failures name the credential store and the reason; the
// secret itself never appears in a failure text.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tessiva::credentials {

inline constexpr const char* KEY_SCHEMA_NAME = "app.tessiva.desktop.PasswordKey";
inline constexpr std::chrono::seconds CREDENTIAL_TIMEOUT{30};
inline constexpr std::chrono::seconds UNLOCK_TIMEOUT{60};
inline constexpr const char* LOCKED_PREFIX = "The keyring is locked: ";

// The key text stored for `data_dir`, or nothing when the store has no such entry; a locked
// entry is unlocked first (the desktop's prompt).
Result<std::optional<std::string>> read_key_text(const std::filesystem::path& data_dir);
// Stores `text` as the key for `data_dir` in the default collection (unlocked first when locked),
// replacing what the entry held.
Result<void> write_key_text(const std::filesystem::path& data_dir, std::string_view text);
// Removes the entry for `data_dir` (no error when there is none).
Result<void> delete_key(const std::filesystem::path& data_dir);

// Wipes a string that held secret text before it is released.
void wipe(std::string& s);

}  // namespace tessiva::credentials

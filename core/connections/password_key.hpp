#pragma once
// The password key every saved password is sealed under: 32 bytes kept in the system's
// credential store. The rule: a key still in the file ("encryption_key") is moved into the
// credential store; else the credential store's key is used; else one is made there, but only
// while no saved connection holds a sealed password (a new key would lose them for good).
//
// Blocks on file and keyring work: call it off the command's thread (see store.hpp).
#include "base/result.hpp"
#include "core/common/app_handle.hpp"
#include "platform/crypto/crypto.hpp"

namespace tessiva {

using PasswordKey = crypto::AesKey;

// Clears a key copy when it goes out of scope.
struct KeyWipe {
    PasswordKey& key;
    ~KeyWipe();
};

struct Held;

// The password key by the rule above (the file is written only when a key moves out of it).
Result<PasswordKey> get_or_create_encryption_key(const AppHandle& app);
// The same for a caller that already holds the store, so a key is made only when no other
// process has made one.
Result<PasswordKey> obtain_key(const AppHandle& app, Held& held);

}  // namespace tessiva

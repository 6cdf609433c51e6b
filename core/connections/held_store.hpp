#pragma once
// The saved-connection file open and locked for one read-change-write: the file lock beside it
// keeps out every other thread and process, and the changes this process could not write yet
// are laid over what the file holds.
//
// Blocks on file work: call it off the command's thread (see store.hpp).
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "core/common/app_handle.hpp"
#include "core/connections/stored_connection.hpp"
#include "platform/kvstore/kvstore.hpp"

namespace tessiva {

// Changes of this process that a failed file write kept from the file: later operations of the
// process still see them, and the next successful write takes them along. Kept per entry, so
// that laying them over what another process wrote since drops nothing of that.
struct Unsaved {
    std::map<std::string, std::optional<StoredConnection>> entries;  // nothing: removed
    bool key_moved = false;  // "encryption_key" went to the credential store
};

// The store open, held against every other thread and process, with the file's current content
// and this process's unsaved changes over it.
struct Held {
    std::shared_ptr<kvstore::Store> store;
    kvstore::StoreLock lock;
    Unsaved& unsaved;
};

// Opens and locks the file, with this process's unsaved changes over it; "Store error: " + reason.
Result<Held> hold_store(const AppHandle& app);
// Writes the open content; on success nothing is left unsaved.
Result<void> save_held(Held& held);

}  // namespace tessiva

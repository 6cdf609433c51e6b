#pragma once
// Owning pointers to C library handles: `Owned<PGresult, PQclear>` frees its handle with the
// library's own function when it goes out of scope (nothing happens for a null handle).
#include <memory>

namespace tessiva {

// The deleter that calls `Free` on a non-null handle.
template <auto Free>
struct FreeWith {
    template <class T>
    void operator()(T* p) const {
        if (p) Free(p);
    }
};

template <class T, auto Free>
using Owned = std::unique_ptr<T, FreeWith<Free>>;

}  // namespace tessiva

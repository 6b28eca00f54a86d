#pragma once

// The owner type of every std::unique_ptr over a C library handle: frees the
// handle with the library's own function.

namespace scope {

template <auto Free>
struct Deleter {
    template <class T>
    void operator()(T* handle) const {
        Free(handle);
    }
};

}  // namespace scope

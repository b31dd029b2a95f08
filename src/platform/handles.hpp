#pragma once
// RAII for C handles: `CHandle<T, Free>` is a unique_ptr whose deleter calls the library's
// own release function. Headers of the C libraries stay in .cpp files: name the handle type
// there, e.g. `using CurlHandle = CHandle<CURL, curl_easy_cleanup>;`.

#include <memory>

namespace platform {

template<auto Free>
struct CFree {
    template<class T>
    void operator()(T* pointer) const
    {
        if (pointer)
            Free(pointer);
    }
};

template<class T, auto Free>
using CHandle = std::unique_ptr<T, CFree<Free>>;

}

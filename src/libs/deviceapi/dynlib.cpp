/*
 * Holds one platform library handle at a time, releasing the old one before another is loaded.
 */
#include "dynlib.h"

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <dlfcn.h>
#endif

namespace dorvik {

bool DynamicLibrary::open(const std::filesystem::path &file)
{
    close();
    if (!file.is_absolute())
        return false;
#if defined(_WIN32)
    // The altered search path makes Windows look for the library's own dependencies in its
    // directory, and it needs the absolute path checked above.
    handle_ = LoadLibraryExW(file.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
#else
    // RTLD_NOW makes unresolved functions fail here instead of at their first call.
    handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
    return handle_ != nullptr;
}

void DynamicLibrary::close()
{
    if (!handle_)
        return;
#if defined(_WIN32)
    FreeLibrary(static_cast<HMODULE>(handle_));
#else
    dlclose(handle_);
#endif
    handle_ = nullptr;
}

void *DynamicLibrary::symbol(const char *name) const
{
    if (!handle_)
        return nullptr;
#if defined(_WIN32)
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(handle_), name));
#else
    return dlsym(handle_, name);
#endif
}

} // namespace dorvik

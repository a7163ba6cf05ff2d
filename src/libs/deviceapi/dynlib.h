// Loading a shared library by its full path and resolving entry points by name.
#pragma once

#include "internal.h"

#include <filesystem>

namespace dorvik {

class DORVIK_INTERNAL DynamicLibrary
{
public:
    DynamicLibrary() = default;
    ~DynamicLibrary() { close(); }
    DynamicLibrary(const DynamicLibrary &) = delete;
    DynamicLibrary &operator=(const DynamicLibrary &) = delete;

    // Loads exactly this file, never one found by a search.
    bool open(const std::filesystem::path &file);
    void close();
    bool isOpen() const { return handle_ != nullptr; }
    void *symbol(const char *name) const;

private:
    void *handle_ = nullptr;
};

} // namespace dorvik

/*
 * Answers the WinSys calls on a POSIX system with /proc, the dynamic loader and the directory
 * functions.
 */
#include "winsys.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace WinSys {

std::string ModuleFileName()
{
    std::string path(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
    // readlink() does not report truncation, so a path that fills the buffer counts as unknown.
    if (n <= 0 || size_t(n) >= path.size())
        return {};
    path.resize(size_t(n));
    return path;
}

bool PinModuleContaining(const void *address)
{
    // dladdr() names the file of the module around the address, which dlopen() then finds among
    // those loaded.
    Dl_info info;
    if (!dladdr(address, &info) || !info.dli_fname)
        return false;
    // A second reference that is never dropped, on a module that is already loaded.
    return dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
}

char PathSeparator()
{
    return '/';
}

bool ListFolder(const std::string &folder, std::vector<FolderEntry> &entries)
{
    entries.clear();
    DIR *dir = opendir(folder.c_str());
    if (!dir)
        return false;
    std::string prefix = folder;
    if (!prefix.empty() && prefix.back() != '/')
        prefix += '/';
    while (const dirent *entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        struct stat info{};
        // stat() follows links, so a link to a folder counts as a directory; an entry it fails on
        // is still listed, as no directory.
        const bool directory = stat((prefix + entry->d_name).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
        entries.push_back({entry->d_name, directory});
    }
    closedir(dir);
    return true;
}

} // namespace WinSys

// The few Windows calls the updater and the plugins make, behind an interface of our
// own: GetModuleFileNameA, the FindFirstFileA / FindNextFileA / FindClose walk, and
// GetModuleHandleExW pinning a module.
#pragma once

#include <string>
#include <vector>

namespace WinSys {

// Full path of the running program's executable file; empty when unknown.
std::string ModuleFileName();

// The separator the module file name and folder paths use.
char PathSeparator();

struct FolderEntry
{
    std::string name;
    bool directory = false;
};

// Entries of a folder in the order the file system lists them, without "."
// and "..". False when the folder cannot be read.
bool ListFolder(const std::string &folder, std::vector<FolderEntry> &entries);

// Keeps the module (program or shared library) that holds `address` loaded until the
// process ends, even when its loader unloads it. False when it cannot be told.
bool PinModuleContaining(const void *address);

} // namespace WinSys

// The few Windows calls the updater makes, behind an interface of our own:
// GetModuleFileNameA and the FindFirstFileA / FindNextFileA / FindClose walk.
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

} // namespace WinSys

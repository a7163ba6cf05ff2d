/*
 * Finds the folder of the binary that holds this code by asking the dynamic linker which file
 * contains LibraryFolder, unless a folder was set beforehand.
 */
#include "modulepath.h"

#include <dlfcn.h>

namespace dorvik {
namespace {
std::filesystem::path &Override()
{
    static std::filesystem::path folder;
    return folder;
}
} // namespace

std::filesystem::path LibraryFolder()
{
    if (!Override().empty())
        return Override();
    Dl_info info{};
    if (!dladdr(reinterpret_cast<const void *>(&LibraryFolder), &info) || !info.dli_fname)
        return {};
    // dli_fname can be relative; absolute resolves it against the current directory.
    const std::filesystem::path file = std::filesystem::absolute(info.dli_fname);
    return file.has_parent_path() ? file.parent_path() : file;
}

void SetLibraryFolder(const std::filesystem::path &folder)
{
    Override() = folder;
}

} // namespace dorvik

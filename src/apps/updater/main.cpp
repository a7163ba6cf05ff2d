// The firmware updater: brings one instrument's firmware up to the images in
// the data/firmware folder beside the program.
#include "librarydevice.h"
#include "updater.h"

int main(int argc, char **argv)
{
    const std::vector<std::string> args(argv, argv + argc);
    updater::LibraryDevice device({stdin, stdout});
    return updater::UpdaterMain(args, device, {updater::ProgramFolder(), {stdin, stdout}});
}

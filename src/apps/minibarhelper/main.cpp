/*
 * Hands control to helperMain and returns its exit status.
 */
#include "helperstartup.h"

int main(int argc, char *argv[])
{
    return MinibarHelper::helperMain(argc, argv);
}

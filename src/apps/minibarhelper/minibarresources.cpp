/*
 * Loads the helper's compiled-in pictures once per process, however often called.
 */
#include "minibarresources.h"

#include <QtGlobal>

static void registerResources()
{
    Q_INIT_RESOURCE(minibarhelper);
}

void initMiniBarHelperResources()
{
    static const bool registered = (registerResources(), true);
    Q_UNUSED(registered)
}

// The application object of the fuzz targets that need widgets: made once on
// the offscreen platform, with Qt's messages silenced, and kept to the end.
#pragma once

#include "qtmessages.h"

#include <QApplication>

namespace FuzzSupport {

inline QApplication &application()
{
    static int argc = 1;
    static char name[] = "fuzz";
    static char *argv[] = {name, nullptr};
    static QApplication *instance = [] {
        silenceQtMessages();
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *instance;
}

} // namespace FuzzSupport

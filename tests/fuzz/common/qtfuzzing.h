// The application object of the fuzz targets that need widgets: made once on
// the offscreen platform, with Qt's messages silenced, and kept to the end.
#pragma once

#include "qtmessages.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace FuzzSupport {

inline QApplication &application()
{
    static int argc = 1;
    static char name[] = "fuzz";
    static char *argv[] = {name, nullptr};
    // Where no runtime folder is set Qt makes one in the temporary folder and leaves it
    // there: one of the program's own instead, gone at its end.
    static QTemporaryDir runtime(QDir::tempPath() + QStringLiteral("/kestrava-fuzz-runtime-XXXXXX"));
    static QApplication *instance = [] {
        silenceQtMessages();
        qputenv("QT_QPA_PLATFORM", "offscreen");
        if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") && runtime.isValid())
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        return new QApplication(argc, argv);
    }();
    return *instance;
}

} // namespace FuzzSupport

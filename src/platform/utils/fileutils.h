#pragma once

#include "utils_global.h"

#include <QFile>
#include <QString>

namespace Utils {

namespace FileUtils {

// A relative path resolved against the program's folder, as the configuration lives
// beside the installation ("../configuration/..."); an absolute path stays as it is.
UTILS_EXPORT QString absolutePath(const QString &path);

// The configuration folder, "../configuration" beside the program, or with a
// relative path the file in it. KESTRAVA_CONFIGURATION_DIR, when set, names another
// folder: tests give each run one of its own, so that runs side by side share no
// settings and leave nothing behind for the application.
UTILS_EXPORT QString configurationPath(const QString &relative = QString());

// Copies a file that is about to be replaced to path + suffix, so that nothing the
// user had is lost; earlier copies are kept, a later one is numbered (path + suffix
// + ".2", ".3", ...). Returns the copy's path, or an empty string when nothing could
// be copied: the caller must then leave the file as it is.
UTILS_EXPORT QString keepCopy(const QString &path, const QString &suffix);

// Opens a regular file for reading (extraMode may add flags such as Unbuffered).
// Anything else (a folder, a named pipe, a device, a socket, or a link to one) is
// refused at once instead of being waited on, with the reason in error.
UTILS_EXPORT bool openRegularFile(QFile &file, const QString &path, QIODevice::OpenMode extraMode = QIODevice::NotOpen,
                                  QString *error = nullptr);

} // namespace FileUtils

// Makes sure a folder exists, creating missing parents; a relative path is taken
// against the program's folder as FileUtils::absolutePath does. Returns the
// folder's absolute path, or an empty text when it cannot be created.
UTILS_EXPORT QString mkdirs(const QString &path);

} // namespace Utils

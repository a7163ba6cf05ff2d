/*
 * Looks up a function by library and name and, when that fails, returns null after at most one
 * message per library name in the life of the process. The set of names already told is shared
 * between threads under a mutex, and the dialog is built in the application object's thread.
 */
#include "sidelibraryfeature.h"

#include <controls/messagedialog.h>
#include <utils/guicontext.h>
#include <utils/sidelibrary.h>

#include <QCoreApplication>
#include <QMutex>
#include <QSet>

namespace Core {

namespace {

// Shows the failure over the main window, or on its own where there is none.
void tellUser(const QString &text)
{
    QCoreApplication *application = QCoreApplication::instance();
    if (!application)
        return;
    // Runs at once when called on the application's thread and is queued from another one, so the
    // text is captured by value.
    QMetaObject::invokeMethod(application, [text] {
        const Utils::GUIContext *context = Utils::GUIContext::instance();
        auto *dialog = new Controls::MessageDialog(context ? context->getMainWindow() : nullptr);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setObjectName(QStringLiteral("sideLibraryFailure"));
        dialog->showMessage(text, KV::Error, QMessageBox::Close, {});
    });
}

} // namespace

QFunctionPointer resolveSideFunction(const char *library, const char *function, const QString &feature)
{
    QString why;
    if (const QFunctionPointer found = Utils::resolveInSideLibrary(library, function, &why))
        return found;
    static QMutex mutex;
    static QSet<QByteArray> told;
    {
        // Guards only the set and is released before tellUser(), which may build the dialog right
        // away.
        QMutexLocker locker(&mutex);
        if (told.contains(library))
            return nullptr;
        told.insert(library);
    }
    tellUser(QCoreApplication::translate("Core::SideLibrary",
                                         "%1 is not available: the program's library %2 could not be loaded.\n%3")
                     .arg(feature, QLatin1String(library), why));
    return nullptr;
}

} // namespace Core

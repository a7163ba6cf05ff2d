#pragma once

#include <QtGlobal>

#if defined(UTILSGUI_LIBRARY)
#define UTILSGUI_EXPORT Q_DECL_EXPORT
#else
#define UTILSGUI_EXPORT Q_DECL_IMPORT
#endif

QT_BEGIN_NAMESPACE
class QWidget;
QT_END_NAMESPACE

namespace Utils {

class GUIContextPrivate;

// Where the application's widgets are: the main window that dialogs use as parent.
// GUI thread only.
class UTILSGUI_EXPORT GUIContext
{
public:
    static GUIContext *instance();

    // The window is not owned; once it is destroyed getMainWindow() returns null.
    void setMainWindow(QWidget *window);
    QWidget *getMainWindow() const;

private:
    GUIContext();
    ~GUIContext();
    GUIContextPrivate *d;
};

} // namespace Utils

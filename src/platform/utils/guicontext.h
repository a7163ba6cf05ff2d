#pragma once

#include "utilsgui_global.h"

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

    // Set while another window stands in for the hidden main window: message
    // boxes that would pop up over it are left out.
    void setPopupPromptsSuppressed(bool suppressed);
    bool popupPromptsSuppressed() const;

private:
    GUIContext();
    ~GUIContext();
    GUIContextPrivate *d;
};

} // namespace Utils

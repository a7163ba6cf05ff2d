/*
 * Keeps the GUI state in a function-local static, built on the first call of instance(). The
 * window is held by a QPointer, which turns null when the widget is destroyed, so callers must
 * check getMainWindow() before using it.
 */
#include "guicontext.h"

#include <QPointer>
#include <QWidget>

namespace Utils {

class GUIContextPrivate
{
public:
    QPointer<QWidget> mainWindow;
    bool popupPromptsSuppressed = false;
};

GUIContext::GUIContext()
    : d(new GUIContextPrivate)
{
}

GUIContext::~GUIContext()
{
    delete d;
}

GUIContext *GUIContext::instance()
{
    static GUIContext context;
    return &context;
}

void GUIContext::setMainWindow(QWidget *window)
{
    d->mainWindow = window;
}

QWidget *GUIContext::getMainWindow() const
{
    return d->mainWindow;
}

void GUIContext::setPopupPromptsSuppressed(bool suppressed)
{
    d->popupPromptsSuppressed = suppressed;
}

bool GUIContext::popupPromptsSuppressed() const
{
    return d->popupPromptsSuppressed;
}

} // namespace Utils

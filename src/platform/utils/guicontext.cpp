#include "guicontext.h"

#include <QPointer>
#include <QWidget>

namespace Utils {

class GUIContextPrivate
{
public:
    QPointer<QWidget> mainWindow;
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

} // namespace Utils

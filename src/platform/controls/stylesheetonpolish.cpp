/*
 * Holds a style sheet back in a dynamic property until the widget's polish event, when a one-time
 * event filter applies it. Once the widget is polished, sheets go to it directly. The property
 * doubles as the mark that a filter is already installed.
 */
#include "stylesheetonpolish.h"

#include <QEvent>
#include <QVariant>
#include <QWidget>

namespace Controls {

namespace {

const char kWaitingSheet[] = "Controls.styleSheetOnPolish";

// Sets the waiting sheet when the widget's polish begins, before its children are
// polished: they take it with their own first polish.
class SheetOnPolish : public QObject
{
public:
    using QObject::QObject;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Polish) {
            auto *widget = static_cast<QWidget *>(watched);
            // One polish is all the filter serves; from then on sheets are set directly.
            widget->removeEventFilter(this);
            const QString sheet = widget->property(kWaitingSheet).toString();
            // An invalid value removes the property, so styleSheetOnPolish() reads the widget's
            // own sheet again.
            widget->setProperty(kWaitingSheet, QVariant());
            if (widget->styleSheet() != sheet)
                widget->setStyleSheet(sheet);
            // Not a plain delete, as the filter is still running.
            deleteLater();
        }
        return false;
    }
};

} // namespace

void setStyleSheetOnPolish(QWidget *widget, const QString &sheet)
{
    if (!widget)
        return;
    const QVariant waiting = widget->property(kWaitingSheet);
    if (widget->testAttribute(Qt::WA_WState_Polished)) {
        // Setting an equal sheet would restyle the widget and its children for nothing.
        if (widget->styleSheet() != sheet)
            widget->setStyleSheet(sheet);
        return;
    }
    // Only the first waiting sheet installs a filter. Later ones just replace the text, and the
    // last one set is applied.
    if (!waiting.isValid())
        widget->installEventFilter(new SheetOnPolish(widget));
    widget->setProperty(kWaitingSheet, sheet);
}

QString styleSheetOnPolish(const QWidget *widget)
{
    const QVariant waiting = widget->property(kWaitingSheet);
    // An empty waiting sheet is still a valid value, so it is returned in place of the widget's
    // present one.
    return waiting.isValid() ? waiting.toString() : widget->styleSheet();
}

} // namespace Controls

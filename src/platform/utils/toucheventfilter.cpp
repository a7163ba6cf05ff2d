#include "toucheventfilter.h"

#include "hardwaresettings.h"
#include "settings.h"

#include <QApplication>
#include <QInputEvent>
#include <QWidget>

namespace Utils {

namespace {

TouchEventFilter *s_instance = nullptr;

bool isUserInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::ShortcutOverride:
        return true;
    default:
        return false;
    }
}

} // namespace

TouchEventFilter::TouchEventFilter(QObject *parent)
    : QObject(parent)
{
}

TouchEventFilter *TouchEventFilter::instance()
{
    if (!s_instance && QCoreApplication::instance()) {
        s_instance = new TouchEventFilter(QCoreApplication::instance());
        QCoreApplication::instance()->installEventFilter(s_instance);
        connect(s_instance, &QObject::destroyed, [] { s_instance = nullptr; });
        if (Settings *settings = Settings::instance()) {
            if (IHardwareSettings *hardware = settings->hardwareSettings())
                connect(hardware, &IHardwareSettings::vibrationFeedbackEnabledChanged, s_instance,
                        &TouchEventFilter::vibrationFeedbackEnabledChanged);
        }
    }
    return s_instance;
}

void TouchEventFilter::setLockWidget(QWidget *widget)
{
    m_lockWidget = widget;
}

bool TouchEventFilter::eventFilter(QObject *watched, QEvent *event)
{
    // Shortcuts go to actions, not widgets: none fires while locked.
    if (event->type() == QEvent::Shortcut)
        return !m_lockWidget.isNull();
    // Window-level events pass: Qt hands them on to the widget under them, which
    // is judged here in its turn.
    if (!watched->isWidgetType() || !isUserInput(event->type()))
        return false;
    auto *widget = static_cast<QWidget *>(watched);
    if (m_lockWidget && widget != m_lockWidget && !m_lockWidget->isAncestorOf(widget))
        return true;

    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::TouchBegin) {
        // Only the first delivery of a press is spontaneous, not its trip up the
        // parents; a touch nobody takes comes again as a mouse press with the
        // same time stamp: one pulse per user action.
        const ulong timestamp = static_cast<QInputEvent *>(event)->timestamp();
        if (event->spontaneous() && timestamp != m_lastPulseTimestamp) {
            m_lastPulseTimestamp = timestamp;
            if (Settings *settings = Settings::instance()) {
                if (IHardwareSettings *hardware = settings->hardwareSettings())
                    hardware->vibrate();
            }
        }
    }
    return false;
}

} // namespace Utils

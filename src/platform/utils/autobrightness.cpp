/*
 * An application-wide event filter restarts a single-shot timer on each real input while dimming
 * is enabled. When the timer runs out, the current backlight level is saved and lowered; the next
 * input, disabling or destruction writes it back. m_dimmed links the two steps: the saved level
 * counts only while it is set.
 */
#include "autobrightness.h"

#include "hardwaresettings.h"
#include "settings.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

namespace Utils {

namespace {

constexpr int kDefaultTimeoutMs = 20 * 60 * 1000;

IHardwareSettings *hostHardware()
{
    Settings *settings = Settings::instance();
    return settings ? settings->hardwareSettings() : nullptr;
}

bool isBrightnessInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
    case QEvent::TouchBegin:
    case QEvent::KeyPress:
    case QEvent::Wheel:
        return true;
    default:
        return false;
    }
}

} // namespace

AutoBrightness::AutoBrightness(QWidget *window)
    : AutoBrightness(window, hostHardware())
{
}

AutoBrightness::AutoBrightness(QWidget *window, IHardwareSettings *hardware)
    : QObject(window)
    , m_hardware(hardware)
    , m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    m_timer->setInterval(kDefaultTimeoutMs);
    connect(m_timer, &QTimer::timeout, this, &AutoBrightness::dim);
    QCoreApplication::instance()->installEventFilter(this);
    m_timer->start();
}

AutoBrightness::~AutoBrightness()
{
    restore();
}

int AutoBrightness::timeout() const
{
    return m_timer->interval();
}

void AutoBrightness::setTimeout(int ms)
{
    m_timer->setInterval(qMax(ms, 1));
    if (m_enabled)
        m_timer->start();
}

void AutoBrightness::setEnabled(bool enabled)
{
    m_enabled = enabled;
    if (enabled) {
        m_timer->start();
    } else {
        m_timer->stop();
        restore();
    }
}

bool AutoBrightness::eventFilter(QObject *watched, QEvent *event)
{
    // spontaneous() holds only for events from the window system, so input events the program
    // sends itself do not count as activity.
    if (isBrightnessInput(event->type()) && event->spontaneous()) {
        restore();
        if (m_enabled)
            m_timer->start();
    }
    // False passes the event on to its receiver; the filter only watches.
    return false;
}

void AutoBrightness::dim()
{
    if (!m_enabled || m_dimmed || !m_hardware || !m_hardware->hasBrightnessControl())
        return;
    m_levelBeforeDim = m_hardware->brightness();
    // A level at or below 16 stays, since dimming would raise it: 10 is left alone, while 200
    // drops to 16 and later returns to 200.
    if (m_levelBeforeDim <= DimmedLevel)
        return;
    m_hardware->setBrightness(DimmedLevel);
    m_dimmed = true;
}

void AutoBrightness::restore()
{
    if (!m_dimmed)
        return;
    m_dimmed = false;
    if (m_hardware)
        m_hardware->setBrightness(m_levelBeforeDim);
}

} // namespace Utils

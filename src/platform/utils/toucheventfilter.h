#pragma once

#include "utilsgui_global.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

namespace Utils {

// The application-wide filter of user input. While a lock widget is set, input to
// every other widget is dropped, so only the lock widget (and its children) can
// be used; each press or touch pulses the host's vibrator when vibration
// feedback is on. GUI thread only.
class UTILSGUI_EXPORT TouchEventFilter : public QObject
{
    Q_OBJECT
public:
    // Created on first use and installed on the application, which owns it; it
    // follows the hardware settings of the Settings instance that exists then.
    static TouchEventFilter *instance();

    // Null unlocks.
    void setLockWidget(QWidget *widget);
    QWidget *lockWidget() const { return m_lockWidget; }

signals:
    // Forwarded from the host's hardware settings.
    void vibrationFeedbackEnabledChanged(bool enabled);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit TouchEventFilter(QObject *parent);

    QPointer<QWidget> m_lockWidget;
    ulong m_lastPulseTimestamp = 0;
};

} // namespace Utils

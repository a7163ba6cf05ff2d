#pragma once

#include "hardwaresettings.h"
#include "utilsgui_global.h"

#include <QObject>
#include <QPointer>

QT_BEGIN_NAMESPACE
class QTimer;
class QWidget;
QT_END_NAMESPACE

namespace Utils {

// Dims the backlight after a time without user input and brings the level back
// on the next input. Enabled from the start, with a 20 minute timeout.
class UTILSGUI_EXPORT AutoBrightness : public QObject
{
    Q_OBJECT
public:
    // The backlight of the host's hardware settings (Settings::instance()).
    explicit AutoBrightness(QWidget *window);
    AutoBrightness(QWidget *window, IHardwareSettings *hardware);
    ~AutoBrightness() override;

    int timeout() const;
    void setTimeout(int ms);
    bool isEnabled() const { return m_enabled; }
    bool isDimmed() const { return m_dimmed; }

    // The backlight level while dimmed (never above the level in use).
    static constexpr int DimmedLevel = 16;

public slots:
    void setEnabled(bool enabled);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void dim();
    void restore();

    QPointer<IHardwareSettings> m_hardware;
    QTimer *m_timer;
    bool m_enabled = true;
    bool m_dimmed = false;
    int m_levelBeforeDim = 0;
};

} // namespace Utils

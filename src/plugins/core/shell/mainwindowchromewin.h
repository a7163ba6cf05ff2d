#pragma once

#include "../core_global.h"

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QSize>

QT_BEGIN_NAMESPACE
class QScreen;
class QWidget;
QT_END_NAMESPACE

namespace Core {
namespace Internal {

// A rectangle as the desktop reports it: screen coordinates in physical pixels,
// right and bottom exclusive (the layout of a Windows RECT).
struct ChromeRect
{
    long left = 0;
    long top = 0;
    long right = 0;
    long bottom = 0;

    long width() const { return right - left; }
    long height() const { return bottom - top; }
    bool operator==(const ChromeRect &o) const
    {
        return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
    }
};

// What the window's monitor looks like at the window's DPI.
struct WindowMonitorMetrics
{
    int dpi = 96;
    int frameThickness = 0; // resize frame plus padded border, physical pixels
    bool valid = false;     // the two rectangles were obtained
    ChromeRect monitorRect;
    ChromeRect workRect;    // without the task bar
};

// The desktop calls queryMonitorMetrics makes. The two DPI-aware ones may be
// missing (older systems); the others are always there on Windows.
struct MonitorMetricsApi
{
    int (*dpiForWindow)(void *window) = nullptr;                      // null: not offered
    int (*deviceContextDpi)(void *window) = nullptr;                  // 0 without a device context
    int (*frameMetricsForDpi)(int dpi) = nullptr;                     // null: not offered
    int (*frameMetrics)() = nullptr;                                  // unscaled resize frame + border
    void *(*monitorFromWindow)(void *window) = nullptr;               // nearest monitor
    bool (*monitorInfo)(void *monitor, ChromeRect *monitorRect, ChromeRect *workRect) = nullptr;
};

// The window's DPI, its frame thickness and its monitor's rectangles. The monitor may
// be null (then the window's nearest one). Without the desktop (other systems) the
// result has 96 DPI, no frame and is not valid.
CORE_EXPORT WindowMonitorMetrics queryMonitorMetrics(void *window, void *monitor);
CORE_EXPORT WindowMonitorMetrics queryMonitorMetrics(const MonitorMetricsApi &api, void *window, void *monitor);

// The answers to the native hit test (the desktop's HT codes).
enum ChromeHit {
    HitNowhere = 0,
    HitClient = 1,
    HitCaption = 2,
    HitLeft = 10,
    HitRight = 11,
    HitTop = 12,
    HitTopLeft = 13,
    HitTopRight = 14,
    HitBottom = 15,
    HitBottomLeft = 16,
    HitBottomRight = 17,
};

// Where a cursor at (x, y) (screen, physical pixels) is on a frameless window whose
// rectangle is `window`: a resize edge, the caption (empty title-bar area or a child
// transparent for the mouse), the client area, or nowhere (a title-bar child that
// takes the click itself). The resize border is 4 px unless maximized.
CORE_EXPORT int chromeHitTest(QPoint cursor, const ChromeRect &window, bool maximized, qreal devicePixelRatio,
                              const QWidget *titleBar);

// The maximize and track sizes the desktop asks for with its min/max message.
struct ChromeMinMax
{
    QPoint minTrackSize;
    bool hasMaximum = false; // the monitor is known: the fields below are set
    QPoint maxPosition;      // relative to the monitor
    QPoint maxSize;
    QPoint maxTrackSize;
};
// A maximized window fills the work area of its monitor, never the whole monitor.
CORE_EXPORT ChromeMinMax chromeMinMax(QSize minimumSize, qreal devicePixelRatio, const WindowMonitorMetrics &metrics);

// The client rectangle of a maximized window: its frame lies off the monitor.
CORE_EXPORT ChromeRect maximizedClientRect(const ChromeRect &proposed, int frameThickness);

// The position-change flags as the chrome passes them on: the frame refresh it asks
// for itself (0x37) also skips copying the old bits.
CORE_EXPORT unsigned chromeWindowPosFlags(unsigned flags);

// Keeps the native frame of a frameless main window on Windows: resizable edges,
// the title bar as caption, maximizing to the work area, the frame redone after DPI
// and monitor changes. On other systems it installs nothing and the window keeps
// its normal frame.
class CORE_EXPORT MainWindowChromeWin : public QObject
{
    Q_OBJECT

public:
    MainWindowChromeWin(QWidget *window, QWidget *titleBar, QObject *parent = nullptr);

    void install();
    // The native message; true when answered, with *result set.
    bool handleNativeEvent(void *message, long *result);
    void handleShow();
    void handleWindowStateChange();

    // Whether the window is drawn without the system frame here.
    static bool isFrameless();

private:
    void rememberScreen();
    void queueFrameRefresh();
    void prepareShow();

    QWidget *m_window;
    QWidget *m_titleBar;
    QPointer<QScreen> m_screen;
};

} // namespace Internal
} // namespace Core

/*
 * Keeps a native Windows frame on the window but draws its client area over it, so that the system
 * still resizes, snaps and maximizes a window whose title bar is a widget. install() sets the
 * style once; after that handleNativeEvent() answers the system's questions about size, client
 * area and mouse position. The answers come from free functions that work on plain rectangles and
 * numbers, fed by queryMonitorMetrics() through a table of replaceable system calls. Shows, state
 * changes, screen changes and DPI changes all end in queueFrameRefresh(). Outside Windows the
 * window is left as it is.
 */
#include "mainwindowchromewin.h"

#include "titlebar.h"

#include <QLayout>
#include <QMainWindow>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#include <dwmapi.h>
#include <windowsx.h>
#endif

namespace Core {
namespace Internal {

namespace {

// The frame refresh the chrome asks for: no size, move, z-order or activation
// change, frame changed.
constexpr unsigned kFrameRefreshFlags = 0x37;
// Makes the system drop the old client pixels instead of copying them to the new client area.
constexpr unsigned kNoCopyBits = 0x100;

#ifdef Q_OS_WIN

bool isMaximizedOrFullScreen(const QWidget *window)
{
    return window->isMaximized() || window->isFullScreen();
}

using GetDpiForWindowFn = UINT(WINAPI *)(HWND);
using GetSystemMetricsForDpiFn = int(WINAPI *)(int, UINT);

// Looked up at every use: older systems lack them.
template<typename Fn>
Fn user32Function(const char *name)
{
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    return user32 ? reinterpret_cast<Fn>(reinterpret_cast<void *>(GetProcAddress(user32, name))) : nullptr;
}

ChromeRect fromRect(const RECT &r)
{
    return ChromeRect{r.left, r.top, r.right, r.bottom};
}

// Builds the table of system calls. An entry whose function this system lacks stays empty, which
// sends queryMonitorMetrics() to its next source.
MonitorMetricsApi nativeApi()
{
    MonitorMetricsApi api;
    if (user32Function<GetDpiForWindowFn>("GetDpiForWindow")) {
        api.dpiForWindow = [](void *window) -> int {
            auto fn = user32Function<GetDpiForWindowFn>("GetDpiForWindow");
            return fn ? int(fn(static_cast<HWND>(window))) : 0;
        };
    }
    api.deviceContextDpi = [](void *window) -> int {
        HDC dc = GetDC(static_cast<HWND>(window));
        // No device context gives 0, which the caller takes as "unknown".
        if (!dc)
            return 0;
        const int dpi = GetDeviceCaps(dc, LOGPIXELSX);
        ReleaseDC(static_cast<HWND>(window), dc);
        return dpi;
    };
    if (user32Function<GetSystemMetricsForDpiFn>("GetSystemMetricsForDpi")) {
        api.frameMetricsForDpi = [](int dpi) -> int {
            auto fn = user32Function<GetSystemMetricsForDpiFn>("GetSystemMetricsForDpi");
            if (!fn)
                return GetSystemMetrics(SM_CXFRAME) + GetSystemMetrics(SM_CXPADDEDBORDER);
            return fn(SM_CXFRAME, UINT(dpi)) + fn(SM_CXPADDEDBORDER, UINT(dpi));
        };
    }
    api.frameMetrics = []() -> int { return GetSystemMetrics(SM_CXFRAME) + GetSystemMetrics(SM_CXPADDEDBORDER); };
    api.monitorFromWindow = [](void *window) -> void * {
        return MonitorFromWindow(static_cast<HWND>(window), MONITOR_DEFAULTTONEAREST);
    };
    api.monitorInfo = [](void *monitor, ChromeRect *monitorRect, ChromeRect *workRect) -> bool {
        MONITORINFO info;
        // GetMonitorInfoW fails unless the size is filled in beforehand.
        info.cbSize = sizeof(info);
        if (!GetMonitorInfoW(static_cast<HMONITOR>(monitor), &info))
            return false;
        *monitorRect = fromRect(info.rcMonitor);
        *workRect = fromRect(info.rcWork);
        return true;
    };
    return api;
}

#endif // Q_OS_WIN

} // namespace

// The DPI comes from the window, else from its device context, else it is 96. The frame thickness
// is asked for that DPI where possible, else system-wide. A monitor passed in wins over the one
// looked up from the window. The rectangles count only when `valid` is set, so a failed monitor
// query still leaves a usable DPI.
WindowMonitorMetrics queryMonitorMetrics(const MonitorMetricsApi &api, void *window, void *monitor)
{
    WindowMonitorMetrics metrics;
    int dpi = api.dpiForWindow ? api.dpiForWindow(window) : 0;
    if (dpi <= 0)
        dpi = api.deviceContextDpi ? api.deviceContextDpi(window) : 0;
    metrics.dpi = dpi > 0 ? dpi : 96;
    if (api.frameMetricsForDpi)
        metrics.frameThickness = api.frameMetricsForDpi(metrics.dpi);
    else if (api.frameMetrics)
        metrics.frameThickness = api.frameMetrics();
    if (!monitor && api.monitorFromWindow)
        monitor = api.monitorFromWindow(window);
    if (monitor && api.monitorInfo) {
        ChromeRect monitorRect;
        ChromeRect workRect;
        if (api.monitorInfo(monitor, &monitorRect, &workRect)) {
            metrics.valid = true;
            metrics.monitorRect = monitorRect;
            metrics.workRect = workRect;
        }
    }
    return metrics;
}

WindowMonitorMetrics queryMonitorMetrics(void *window, void *monitor)
{
#ifdef Q_OS_WIN
    return queryMonitorMetrics(nativeApi(), window, monitor);
#else
    // With an empty table the DPI is 96 and no monitor rectangles are filled in.
    return queryMonitorMetrics(MonitorMetricsApi(), window, monitor);
#endif
}

// Works in physical pixels: `cursor` and `r` are screen coordinates, while the title bar's height
// is logical and is multiplied by `ratio`. The bottom band is tested first, then everything below
// the title bar, then the top band, and last the title bar itself. HitNowhere means that the
// caller leaves the message to Qt.
int chromeHitTest(QPoint cursor, const ChromeRect &r, bool maximized, qreal ratio, const QWidget *titleBar)
{
    const long x = cursor.x();
    const long y = cursor.y();
    // A maximized window has no resize band.
    const long b = maximized ? 0 : 4;
    const long t = titleBar ? long(titleBar->height() * ratio) : 0;

    // For a window from 100,100 to 900,700 the band starts at y 696: a cursor at 898,697 is past
    // 896 but within 904, so it is the bottom right corner.
    if (y >= r.bottom - b) {
        if (x <= r.left + b)
            return HitBottomLeft;
        if (x <= r.right - b)
            return HitBottom;
        if (x <= r.right + b)
            return HitBottomRight;
        return HitNowhere;
    }
    // Below the title bar only the side bands matter, as the bottom band has been dealt with
    // above.
    if (y >= r.top + t) {
        if (x <= r.left + b)
            return HitLeft;
        if (x > r.right - b)
            return HitRight;
        return HitClient;
    }
    if (y < r.top + b) {
        if (y < r.top - b)
            return HitNowhere;
        if (x <= r.left + b)
            return HitTopLeft;
        if (x <= r.right - b)
            return HitTop;
        if (x <= r.right + b)
            return HitTopRight;
        return HitNowhere;
    }
    if (x <= r.left + b)
        return HitLeft;
    if (x > r.right - b)
        return HitRight;
    if (!titleBar)
        return HitCaption;
    // Children that let the mouse through (the icon) count as caption; any other
    // (a menu title, a button) takes the click itself.
    const QPoint local(int((x - r.left) / ratio), int((y - r.top) / ratio));
    // Climbs from the innermost child through those transparent to the mouse. Ending at the title
    // bar, or finding no child, makes the spot draggable; stopping earlier gives HitNowhere so
    // that the child gets its click.
    const QWidget *child = titleBar->childAt(local);
    while (child && child != titleBar && child->testAttribute(Qt::WA_TransparentForMouseEvents))
        child = child->parentWidget();
    return (!child || child == titleBar) ? HitCaption : HitNowhere;
}

// The minimum is scaled to physical pixels and is at least one logical pixel each way: 800 x 600
// at ratio 1.5 gives 1200 x 900. The maximum is the work area, its position counted from the
// monitor's own corner: with a 40 pixel taskbar at the top, y is 40 on whichever monitor.
ChromeMinMax chromeMinMax(QSize minimumSize, qreal ratio, const WindowMonitorMetrics &metrics)
{
    ChromeMinMax result;
    result.minTrackSize = QPoint(qRound(std::max(1, minimumSize.width()) * ratio),
                                 qRound(std::max(1, minimumSize.height()) * ratio));
    if (metrics.valid) {
        result.hasMaximum = true;
        result.maxPosition = QPoint(int(metrics.workRect.left - metrics.monitorRect.left),
                                    int(metrics.workRect.top - metrics.monitorRect.top));
        result.maxSize = QPoint(int(metrics.workRect.width()), int(metrics.workRect.height()));
        result.maxTrackSize = result.maxSize;
    }
    return result;
}

// Windows places a maximized window so that its frame hangs over the screen edges. With a
// thickness of 8, a proposed -8,-8 to 1928,1048 becomes 0,0 to 1920,1040, and no content is cut
// off.
ChromeRect maximizedClientRect(const ChromeRect &proposed, int frameThickness)
{
    if (frameThickness <= 0)
        return proposed;
    return ChromeRect{proposed.left + frameThickness, proposed.top + frameThickness, proposed.right - frameThickness,
                      proposed.bottom - frameThickness};
}

// Matches the exact refresh value, so 0x37 becomes 0x137, while real moves and resizes, which
// carry other flags, pass unchanged.
unsigned chromeWindowPosFlags(unsigned flags)
{
    return flags == kFrameRefreshFlags ? (flags | kNoCopyBits) : flags;
}

MainWindowChromeWin::MainWindowChromeWin(QWidget *window, QWidget *titleBar, QObject *parent)
    : QObject(parent)
    , m_window(window)
    , m_titleBar(titleBar)
{
}

bool MainWindowChromeWin::isFrameless()
{
#ifdef Q_OS_WIN
    return true;
#else
    return false;
#endif
}

// A minimized window keeps the screen noted before, which WM_GETMINMAXINFO needs when the window
// is restored.
void MainWindowChromeWin::rememberScreen()
{
    if (!m_window || m_window->isMinimized())
        return;
    QScreen *screen = m_window->windowHandle() ? m_window->windowHandle()->screen() : nullptr;
    if (!screen)
        screen = m_window->screen();
    if (screen)
        m_screen = screen;
}

// Needs a living window. winId() creates the native window if there is none yet, so windowHandle()
// can be used further down.
void MainWindowChromeWin::install()
{
#ifdef Q_OS_WIN
    const HWND hwnd = reinterpret_cast<HWND>(m_window->winId());
    const LONG style = GetWindowLongW(hwnd, GWL_STYLE);
    SetWindowLongW(hwnd, GWL_STYLE, style | WS_CAPTION | WS_THICKFRAME | WS_MAXIMIZEBOX);
    // Changed style bits take effect on the frame only after a call with the frame-changed flag.
    SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, kFrameRefreshFlags);
    const MARGINS margins = {1, 1, 1, 1};
    // A one pixel margin keeps the system's shadow around a window that has no visible frame.
    DwmExtendFrameIntoClientArea(hwnd, &margins);
    if (QWindow *handle = m_window->windowHandle()) {
        connect(handle, &QWindow::screenChanged, this, [this](QScreen *) {
            rememberScreen();
            queueFrameRefresh();
        });
    }
    rememberScreen();
#endif
}

// Runs from the event loop, after the message or event that asked for it has been handled. The
// window may be gone by then, hence the guarded pointer.
void MainWindowChromeWin::queueFrameRefresh()
{
#ifdef Q_OS_WIN
    QPointer<QWidget> window = m_window;
    QTimer::singleShot(0, m_window, [window] {
        if (!window)
            return;
        const HWND hwnd = reinterpret_cast<HWND>(window->winId());
        SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, 0x337);
        // Resizing to the present size would do nothing, so the width goes up by one and back,
        // 1280 to 1281 to 1280, to force a new layout. A maximized or full-screen window has its
        // size set by the system and is left out.
        if (!isMaximizedOrFullScreen(window)) {
            const QSize size = window->size();
            window->resize(size.width() + 1, size.height());
            window->resize(size);
        }
        RedrawWindow(hwnd, nullptr, nullptr, RDW_FRAME | RDW_ALLCHILDREN | RDW_ERASE | RDW_INVALIDATE);
    });
#endif
}

void MainWindowChromeWin::prepareShow()
{
#ifdef Q_OS_WIN
    rememberScreen();
    m_window->setContentsMargins(0, 0, 0, 0);
    queueFrameRefresh();
#endif
}

void MainWindowChromeWin::handleShow()
{
    prepareShow();
}

// The title bar follows the new state before the frame refresh is queued.
void MainWindowChromeWin::handleWindowStateChange()
{
    if (auto *titleBar = qobject_cast<TitleBar *>(m_titleBar))
        titleBar->adjustMainWindowStateChange();
    prepareShow();
}

// True means that `*result` is the final answer; false lets Qt go on with the message, including
// any change made to its data.
bool MainWindowChromeWin::handleNativeEvent(void *message, long *result)
{
#ifdef Q_OS_WIN
    MSG *msg = static_cast<MSG *>(message);
    if (!msg || !m_window)
        return false;
    const HWND hwnd = msg->hwnd;
    switch (msg->message) {
    case WM_GETMINMAXINFO: {
        QScreen *screen = nullptr;
        // While minimized, the remembered screen comes before the one the window reports.
        if (IsIconic(hwnd) && m_screen)
            screen = m_screen;
        if (!screen && m_window->windowHandle())
            screen = m_window->windowHandle()->screen();
        if (!screen)
            screen = m_window->screen();
        // Stays null without a usable screen; queryMonitorMetrics() then takes the monitor nearest
        // to the window.
        HMONITOR monitor = nullptr;
        if (screen && screen->availableGeometry().isValid()) {
            const QPoint centre = screen->availableGeometry().center();
            monitor = MonitorFromPoint(POINT{centre.x(), centre.y()}, MONITOR_DEFAULTTONEAREST);
        }
        const WindowMonitorMetrics metrics = queryMonitorMetrics(hwnd, monitor);
        if (auto *info = reinterpret_cast<MINMAXINFO *>(msg->lParam)) {
            // Pending layout changes are applied first, or the minimum size read below could be
            // out of date.
            if (m_window->layout())
                m_window->layout()->activate();
            if (auto *mainWindow = qobject_cast<QMainWindow *>(m_window)) {
                if (mainWindow->centralWidget() && mainWindow->centralWidget()->layout())
                    mainWindow->centralWidget()->layout()->activate();
            }
            const QSize size = m_window->minimumSize().expandedTo(m_window->minimumSizeHint());
            const ChromeMinMax minMax = chromeMinMax(size, m_window->devicePixelRatioF(), metrics);
            info->ptMinTrackSize = POINT{minMax.minTrackSize.x(), minMax.minTrackSize.y()};
            // Without monitor data the system's own maximum values stay in place.
            if (minMax.hasMaximum) {
                info->ptMaxPosition = POINT{minMax.maxPosition.x(), minMax.maxPosition.y()};
                info->ptMaxSize = POINT{minMax.maxSize.x(), minMax.maxSize.y()};
                info->ptMaxTrackSize = info->ptMaxSize;
            }
        }
        m_window->setContentsMargins(0, 0, 0, 0);
        *result = 0;
        return true;
    }
    case WM_WINDOWPOSCHANGING: {
        if (auto *pos = reinterpret_cast<WINDOWPOS *>(msg->lParam))
            pos->flags = chromeWindowPosFlags(pos->flags);
        return false;
    }
    case WM_NCCALCSIZE: {
        // Answering 0 with the rectangle untouched makes the whole window client area, which hides
        // the native frame. Only a maximized window needs the inset. For both forms of the message
        // lParam starts with the window's rectangle, so one cast serves.
        if (IsZoomed(hwnd) && msg->lParam) {
            auto *rect = reinterpret_cast<RECT *>(msg->lParam);
            const WindowMonitorMetrics metrics = queryMonitorMetrics(hwnd, nullptr);
            const ChromeRect inset = maximizedClientRect(fromRect(*rect), metrics.frameThickness);
            rect->left = inset.left;
            rect->top = inset.top;
            rect->right = inset.right;
            rect->bottom = inset.bottom;
        }
        *result = 0;
        return true;
    }
    case WM_NCHITTEST: {
        RECT windowRect;
        GetWindowRect(hwnd, &windowRect);
        // These macros keep the sign: monitors left of or above the primary one have negative
        // coordinates.
        const QPoint cursor(GET_X_LPARAM(msg->lParam), GET_Y_LPARAM(msg->lParam));
        const int hit = chromeHitTest(cursor, fromRect(windowRect), isMaximizedOrFullScreen(m_window),
                                      m_window->devicePixelRatioF(), m_titleBar);
        // Otherwise the value goes to Windows as it is, so the Hit constants must equal the
        // system's hit-test codes.
        if (hit == HitNowhere)
            return false;
        *result = hit;
        return true;
    }
    case WM_DPICHANGED:
        // Queued, so it runs after Qt has handled the new DPI itself.
        queueFrameRefresh();
        return false;
    default:
        return false;
    }
#else
    Q_UNUSED(message)
    Q_UNUSED(result)
    return false;
#endif
}

} // namespace Internal
} // namespace Core

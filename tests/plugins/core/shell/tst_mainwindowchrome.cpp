/*
 * Checks the window chrome's pure calculations (hit testing, size limits, monitor metrics, frame
 * adjustment) with plain numbers, so that no real native window is needed. Each table-driven test
 * runs once for every row its _data() partner adds, fetching the columns by name. The monitor test
 * swaps the system calls for a table of lambdas, whose answers come from file-level variables that
 * the test sets before each query. The last test drives the chrome object through its normal calls
 * and expects it to leave the window and the event result untouched.
 */
#include <core/shell/mainwindowchromewin.h>

#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>

using namespace Core::Internal;

// Lets ChromeRect travel through QVariant, which the addColumn<ChromeRect>() and QFETCH calls
// below depend on. The macro must stand outside any namespace, hence the fully qualified name.
Q_DECLARE_METATYPE(Core::Internal::ChromeRect)

class tst_MainWindowChrome : public QObject
{
    Q_OBJECT

private slots:
    void hitTest_data();
    void hitTest();
    void minMax_data();
    void minMax();
    void monitorMetrics_data();
    void monitorMetrics();
    void frameArithmetic();
    void installsNothingHere();
};

void tst_MainWindowChrome::hitTest_data()
{
    QTest::addColumn<QPoint>("cursor");
    QTest::addColumn<bool>("maximized");
    // Qt Test matches each streamed value to its column's exact type, so ratios must be written as
    // 1.0 rather than 1, and hit codes are cast to int.
    QTest::addColumn<qreal>("ratio");
    QTest::addColumn<int>("hit");

    // The window spans x 100..1100, y 50..850; its title bar is 40 px high.
    QTest::newRow("4 px right of the left edge") << QPoint(104, 500) << false << 1.0 << int(HitLeft);
    QTest::newRow("5 px right of the left edge") << QPoint(105, 500) << false << 1.0 << int(HitClient);
    // The bands are not mirror images. On the left, 104 (edge + 4) still resizes, while on the
    // right 1096 (edge - 4) is already client area and resizing starts at 1097.
    QTest::newRow("4 px left of the right edge") << QPoint(1096, 500) << false << 1.0 << int(HitClient);
    QTest::newRow("3 px left of the right edge") << QPoint(1097, 500) << false << 1.0 << int(HitRight);
    QTest::newRow("bottom left") << QPoint(104, 846) << false << 1.0 << int(HitBottomLeft);
    QTest::newRow("bottom") << QPoint(600, 849) << false << 1.0 << int(HitBottom);
    // The resize band also reaches outside the window rectangle: x 1104 is 4 px past the right
    // edge and still counts, while 1105 in the next row does not.
    QTest::newRow("bottom right") << QPoint(1104, 849) << false << 1.0 << int(HitBottomRight);
    QTest::newRow("beyond bottom right") << QPoint(1105, 849) << false << 1.0 << int(HitNowhere);
    QTest::newRow("top left") << QPoint(100, 50) << false << 1.0 << int(HitTopLeft);
    QTest::newRow("top") << QPoint(600, 53) << false << 1.0 << int(HitTop);
    QTest::newRow("top right") << QPoint(1100, 46) << false << 1.0 << int(HitTopRight);
    QTest::newRow("above the top border") << QPoint(600, 45) << false << 1.0 << int(HitNowhere);
    QTest::newRow("title band, left edge") << QPoint(102, 70) << false << 1.0 << int(HitLeft);
    QTest::newRow("empty title bar") << QPoint(600, 70) << false << 1.0 << int(HitCaption);
    QTest::newRow("transparent label") << QPoint(120, 70) << false << 1.0 << int(HitCaption);
    // HitNowhere is expected for points over interactive children too, not just for points outside
    // the window. Here the cursor is at (100, 20) in the title bar, inside the menu bar's x range
    // of 50 to 249.
    QTest::newRow("menu") << QPoint(200, 70) << false << 1.0 << int(HitNowhere);
    QTest::newRow("window button") << QPoint(1020, 70) << false << 1.0 << int(HitNowhere);
    // 90 - 50 = 40 is the first row past the bar, whose own rows run from 0 to 39.
    QTest::newRow("just below the title bar") << QPoint(600, 90) << false << 1.0 << int(HitClient);
    QTest::newRow("maximized: no left border") << QPoint(101, 500) << true << 1.0 << int(HitClient);
    QTest::newRow("maximized: no top border") << QPoint(600, 50) << true << 1.0 << int(HitCaption);
    // The cursor is in physical pixels and the title bar in logical ones: (400 - 100) / 2 = 150
    // and (120 - 50) / 2 = 35, which lies on the menu. Without the division, x 300 would miss it
    // and give a caption hit.
    QTest::newRow("ratio 2: menu") << QPoint(400, 120) << false << 2.0 << int(HitNowhere);
    QTest::newRow("ratio 2: empty title bar") << QPoint(700, 120) << false << 2.0 << int(HitCaption);
    QTest::newRow("ratio 2: below the title bar") << QPoint(700, 130) << false << 2.0 << int(HitClient);
}

void tst_MainWindowChrome::hitTest()
{
    QFETCH(QPoint, cursor);
    QFETCH(bool, maximized);
    QFETCH(qreal, ratio);
    QFETCH(int, hit);

    QWidget titleBar;
    titleBar.resize(1000, 40);
    auto *icon = new QLabel(QStringLiteral("K"), &titleBar);
    icon->setGeometry(0, 0, 40, 40);
    // The icon covers the bar's left end, yet the "transparent label" row expects a caption hit
    // there; this attribute is what sets the label apart from the menu and the button.
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *menu = new QMenuBar(&titleBar);
    menu->addMenu(QStringLiteral("File"));
    menu->setGeometry(50, 0, 200, 40);
    auto *button = new QPushButton(&titleBar);
    button->setGeometry(900, 2, 36, 36);
    // Showing the bar also shows the children created above. Until then they are hidden, and a
    // lookup of visible children would not find them.
    titleBar.show();

    // ChromeRect takes left, top, right and bottom edges, not a width and height.
    const ChromeRect window{100, 50, 1100, 850};
    QCOMPARE(chromeHitTest(cursor, window, maximized, ratio, &titleBar), hit);
}

void tst_MainWindowChrome::minMax_data()
{
    QTest::addColumn<QSize>("minimum");
    QTest::addColumn<qreal>("ratio");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<ChromeRect>("monitor");
    QTest::addColumn<ChromeRect>("work");
    QTest::addColumn<QPoint>("minTrack");
    QTest::addColumn<QPoint>("maxPosition");
    QTest::addColumn<QPoint>("maxSize");

    // The minimum is scaled by the ratio: 640 * 1.5 = 960 and 480 * 1.5 = 720.
    QTest::newRow("task bar at the bottom") << QSize(640, 480) << 1.5 << true << ChromeRect{0, 0, 1920, 1080}
                                            << ChromeRect{0, 0, 1920, 1040} << QPoint(960, 720) << QPoint(0, 0)
                                            << QPoint(1920, 1040);
    // The maximum position is relative to the monitor's corner, not the desktop's: -1860 - (-1920)
    // = 60. The width is 0 - (-1860) = 1860. Fractions in the minimum are not rounded up: 641 *
    // 1.25 = 801.25 gives 801.
    QTest::newRow("left monitor, task bar at its left")
        << QSize(641, 481) << 1.25 << true << ChromeRect{-1920, 0, 0, 1080} << ChromeRect{-1860, 0, 0, 1080}
        << QPoint(801, 601) << QPoint(60, 0) << QPoint(1860, 1080);
    // An empty minimum still yields a track size of 2 by 2, which is one logical pixel at ratio 2.
    QTest::newRow("monitor unknown") << QSize(0, 0) << 2.0 << false << ChromeRect{} << ChromeRect{} << QPoint(2, 2)
                                     << QPoint() << QPoint();
}

void tst_MainWindowChrome::minMax()
{
    QFETCH(QSize, minimum);
    QFETCH(qreal, ratio);
    QFETCH(bool, valid);
    QFETCH(ChromeRect, monitor);
    QFETCH(ChromeRect, work);
    QFETCH(QPoint, minTrack);
    QFETCH(QPoint, maxPosition);
    QFETCH(QPoint, maxSize);

    WindowMonitorMetrics metrics;
    metrics.valid = valid;
    metrics.monitorRect = monitor;
    metrics.workRect = work;
    const ChromeMinMax result = chromeMinMax(minimum, ratio, metrics);
    QCOMPARE(result.minTrackSize, minTrack);
    QCOMPARE(result.hasMaximum, valid);
    // Without a known monitor only the minimum and hasMaximum are specified, so the maximum fields
    // are left unchecked.
    if (valid) {
        QCOMPARE(result.maxPosition, maxPosition);
        QCOMPARE(result.maxSize, maxSize);
        QCOMPARE(result.maxTrackSize, maxSize);
    }
}

namespace {

// What the fake desktop answers.
int s_dpiForWindow = 0;
int s_deviceContextDpi = 0;
bool s_monitorInfoFails = false;
void *s_lastMonitor = nullptr;
// Only the addresses of the two tokens matter. They stand for the monitor looked up from the
// window and the one passed in by the caller.
int s_monitorToken = 0;
int s_givenMonitorToken = 0;

// Builds the call table; a false argument leaves that entry unassigned, as on a system lacking the
// call. The lambdas capture nothing and read the variables above when called, so those may be
// changed after the table is built.
MonitorMetricsApi fakeApi(bool dpiForWindow, bool metricsForDpi)
{
    MonitorMetricsApi api;
    if (dpiForWindow)
        api.dpiForWindow = [](void *) { return s_dpiForWindow; };
    api.deviceContextDpi = [](void *) { return s_deviceContextDpi; };
    if (metricsForDpi)
        api.frameMetricsForDpi = [](int dpi) { return 8 * dpi / 96; };
    api.frameMetrics = [] { return 8; };
    api.monitorFromWindow = [](void *) -> void * { return &s_monitorToken; };
    api.monitorInfo = [](void *monitor, ChromeRect *monitorRect, ChromeRect *workRect) {
        s_lastMonitor = monitor;
        if (s_monitorInfoFails)
            return false;
        *monitorRect = ChromeRect{0, 0, 2560, 1440};
        *workRect = ChromeRect{0, 0, 2560, 1400};
        return true;
    };
    return api;
}

} // namespace

void tst_MainWindowChrome::monitorMetrics_data()
{
    QTest::addColumn<bool>("hasDpiForWindow");
    QTest::addColumn<bool>("hasMetricsForDpi");
    QTest::addColumn<int>("dpiForWindow");
    QTest::addColumn<int>("deviceContextDpi");
    QTest::addColumn<bool>("giveMonitor");
    QTest::addColumn<bool>("infoFails");
    QTest::addColumn<int>("dpi");
    QTest::addColumn<int>("frame");
    QTest::addColumn<bool>("valid");

    // The two DPI sources disagree on purpose: 144 shows that the per-window value wins over the
    // device context's 96. The frame follows as 8 * 144 / 96 = 12.
    QTest::newRow("current system") << true << true << 144 << 96 << false << false << 144 << 12 << true;
    QTest::newRow("monitor given") << true << true << 96 << 96 << true << false << 96 << 8 << true;
    QTest::newRow("no per-window DPI") << false << true << 0 << 120 << false << false << 120 << 10 << true;
    // The frame stays at 8 although the DPI is 192, since the plain metric is taken as it is;
    // scaling would have given 16.
    QTest::newRow("no DPI-aware metrics") << true << false << 192 << 96 << false << false << 192 << 8 << true;
    // A device context DPI of 0 counts as no answer, and 96 is used in its place.
    QTest::newRow("no device context") << false << false << 0 << 0 << false << false << 96 << 8 << true;
    // A failed monitor query clears only valid; the DPI and frame thickness are still filled in.
    QTest::newRow("monitor info fails") << true << true << 96 << 96 << false << true << 96 << 8 << false;
}

void tst_MainWindowChrome::monitorMetrics()
{
    QFETCH(bool, hasDpiForWindow);
    QFETCH(bool, hasMetricsForDpi);
    QFETCH(int, dpiForWindow);
    QFETCH(int, deviceContextDpi);
    QFETCH(bool, giveMonitor);
    QFETCH(bool, infoFails);
    QFETCH(int, dpi);
    QFETCH(int, frame);
    QFETCH(bool, valid);

    s_dpiForWindow = dpiForWindow;
    s_deviceContextDpi = deviceContextDpi;
    s_monitorInfoFails = infoFails;
    // Cleared so that a pointer left by the previous row cannot satisfy the check below.
    s_lastMonitor = nullptr;
    void *monitor = giveMonitor ? &s_givenMonitorToken : nullptr;
    const WindowMonitorMetrics metrics =
        queryMonitorMetrics(fakeApi(hasDpiForWindow, hasMetricsForDpi), &s_dpiForWindow, monitor);
    QCOMPARE(metrics.dpi, dpi);
    QCOMPARE(metrics.frameThickness, frame);
    QCOMPARE(metrics.valid, valid);
    // A monitor given by the caller must reach monitorInfo as it is; otherwise the one from
    // monitorFromWindow is used.
    QCOMPARE(s_lastMonitor, giveMonitor ? static_cast<void *>(&s_givenMonitorToken) : &s_monitorToken);
    if (valid) {
        // The extra parentheses keep the preprocessor from splitting the braced list at its commas
        // into separate macro arguments.
        QCOMPARE(metrics.monitorRect, (ChromeRect{0, 0, 2560, 1440}));
        QCOMPARE(metrics.workRect, (ChromeRect{0, 0, 2560, 1400}));
    } else {
        QCOMPARE(metrics.workRect, ChromeRect{});
    }
}

void tst_MainWindowChrome::frameArithmetic()
{
    // A maximized window's frame lies off the monitor.
    QCOMPARE(maximizedClientRect(ChromeRect{-8, -8, 1928, 1048}, 8), (ChromeRect{0, 0, 1920, 1040}));
    // A frame thickness of 0 leaves the rectangle unchanged, whereas 8 above moves each edge
    // inwards by 8.
    QCOMPARE(maximizedClientRect(ChromeRect{-8, -8, 1928, 1048}, 0), (ChromeRect{-8, -8, 1928, 1048}));
    // Only the chrome's own frame refresh skips copying the old bits.
    QCOMPARE(chromeWindowPosFlags(0x37), 0x137u);
    // Only the exact value 0x37 gains 0x100. With one bit fewer (0x36) or extra bits already set
    // (0x337), the flags pass through unchanged.
    QCOMPARE(chromeWindowPosFlags(0x36), 0x36u);
    QCOMPARE(chromeWindowPosFlags(0x337), 0x337u);
}

void tst_MainWindowChrome::installsNothingHere()
{
    QWidget window;
    QWidget titleBar(&window);
    // Declared last, so it is destroyed first, while both widgets it was given still exist.
    MainWindowChromeWin chrome(&window, &titleBar);
    chrome.install();
    window.show();
    chrome.handleShow();
    chrome.handleWindowStateChange();
    // Starts at a value other than 0 so that any write by handleNativeEvent() would show in the
    // comparison.
    long result = -1;
    int message = 0;
    QVERIFY(!chrome.handleNativeEvent(&message, &result));
    QCOMPARE(result, -1L);
    QVERIFY(!MainWindowChromeWin::isFrameless());
    QVERIFY(!window.windowFlags().testFlag(Qt::FramelessWindowHint));
    // With null arguments and no call table, the query still returns a usable DPI of 96 but marks
    // the monitor data invalid.
    const WindowMonitorMetrics metrics = queryMonitorMetrics(nullptr, nullptr);
    QCOMPARE(metrics.dpi, 96);
    QVERIFY(!metrics.valid);
}

QTEST_MAIN(tst_MainWindowChrome)
#include "tst_mainwindowchrome.moc"

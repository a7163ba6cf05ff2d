// The main window with every output mode on the screens users have, each with a 40 px
// task bar at the bottom: at the first start and at the next (from the geometry the first
// saved, or one saved on a larger screen), the window, its status bar and every tile of
// the mode list lie within the work area, and every control of every page is reached.

#include "emulatedapplication.h"

#include <core/businesses/businessmanager.h>
#include <core/businesses/ibusiness.h>
#include <core/businesses/panel.h>
#include <core/shell/fancytabwidget.h>
#include <core/shell/mainwindow.h>
#include <core/shell/windowplacement.h>

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QScrollArea>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using Core::Internal::MainWindow;

namespace {

QString describe(const QRect &rect)
{
    return QStringLiteral("%1,%2 %3x%4").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height());
}

} // namespace

class tst_WindowGeometry : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void fitsTheScreen_data();
    void fitsTheScreen();

private:
    // The window placed at `geometry` on a screen whose work area is `workArea`: fails
    // for anything a user could not see or reach there.
    void verifyPlaced(const QString &start, const QRect &geometry, const QRect &workArea);

    QTemporaryDir m_folder;
    std::unique_ptr<TestSupport::EmulatedApplication> m_application;
};

void tst_WindowGeometry::initTestCase()
{
    QVERIFY(m_folder.isValid());
    m_application = std::make_unique<TestSupport::EmulatedApplication>();
    const QString problem = m_application->start(m_folder.path(), QStringLiteral(KESTRAVA_PLUGIN_DIR));
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QVERIFY(Core::BusinessManager::registeredEntryBusinesses().size() > 4);
}

void tst_WindowGeometry::cleanupTestCase()
{
    m_application.reset();
}

void tst_WindowGeometry::fitsTheScreen_data()
{
    QTest::addColumn<QSize>("screen");
    QTest::newRow("1366x768") << QSize(1366, 768);
    QTest::newRow("1280x800") << QSize(1280, 800);
    QTest::newRow("1024x600") << QSize(1024, 600);
}

void tst_WindowGeometry::fitsTheScreen()
{
    QFETCH(QSize, screen);
    const QRect workArea(QPoint(0, 0), screen - QSize(0, 40));
    MainWindow *window = MainWindow::instance();
    QVERIFY(window);
    const QSize minimum = window->minimumSize().expandedTo(window->minimumSizeHint());
    QVERIFY2(minimum.width() <= workArea.width() && minimum.height() <= workArea.height(),
             qPrintable(QStringLiteral("minimum %1x%2").arg(minimum.width()).arg(minimum.height())));

    const QRect first = Core::Internal::firstStartWindowGeometry(QMargins(), minimum, workArea);
    verifyPlaced(QStringLiteral("first start"), first, workArea);
    // The next start restores what the first saved; one saved on a larger screen is fitted.
    verifyPlaced(QStringLiteral("second start"),
                 Core::Internal::fitWindowIntoWorkArea(window->geometry(), QMargins(), minimum, workArea), workArea);
    verifyPlaced(QStringLiteral("saved on 1920x1080"),
                 Core::Internal::fitWindowIntoWorkArea(QRect(320, 120, 1280, 800), QMargins(), minimum, workArea),
                 workArea);
}

void tst_WindowGeometry::verifyPlaced(const QString &start, const QRect &geometry, const QRect &workArea)
{
    MainWindow *window = MainWindow::instance();
    // Placed by the test: the window's own fitting into this (offscreen) screen is over.
    QTRY_VERIFY_WITH_TIMEOUT(!window->settlingIntoTheScreen(), 10000);
    window->setGeometry(geometry);
    QTRY_COMPARE(window->geometry(), geometry);
    // Laid out as the user will see it (the responsive layouts are queued).
    QTest::qWait(0);
    QCoreApplication::sendPostedEvents();
    const auto onScreen = [window, geometry](QWidget *widget, const QRect &rect) {
        return QRect(widget->mapTo(window, rect.topLeft()) + geometry.topLeft(), rect.size());
    };
    const QString where = start + QStringLiteral(" at ") + describe(geometry) + QStringLiteral(": ");
    QVERIFY2(workArea.contains(geometry), qPrintable(where + QStringLiteral("the window overhangs")));
    QStatusBar *bar = window->statusBar();
    QVERIFY(bar && bar->isVisible());
    QVERIFY2(workArea.contains(onScreen(bar, bar->rect())),
             qPrintable(where + QStringLiteral("status bar at ") + describe(onScreen(bar, bar->rect()))));

    Core::Internal::FancyTabWidget *tabs = window->businessTabs();
    QListWidget *list = tabs->listWidget();
    QTRY_VERIFY(list->isVisible() && list->viewport()->height() > 0);
    QCoreApplication::sendPostedEvents();
    const QRect viewport = onScreen(list->viewport(), list->viewport()->rect());
    QVERIFY2(workArea.contains(viewport), qPrintable(where + QStringLiteral("mode list at ") + describe(viewport)));
    for (int i = 0; i < list->count(); ++i) {
        QListWidgetItem *item = list->item(i);
        if (item->isHidden())
            continue;
        list->scrollToItem(item);
        QVERIFY2(list->viewport()->rect().contains(list->visualItemRect(item)),
                 qPrintable(where + QStringLiteral("tile \"%1\" cannot be shown whole at ").arg(item->text())
                            + describe(list->visualItemRect(item))));
    }

    // Every control of every page can be brought into view, at no less than its size.
    auto *pageArea = window->findChild<QScrollArea *>(QStringLiteral("pageScrollArea"));
    QVERIFY(pageArea);
    const QList<Core::IBusiness *> businesses = Core::BusinessManager::registeredEntryBusinesses();
    for (Core::IBusiness *business : businesses) {
        if (!business->controlPanel())
            continue;
        tabs->setCurrentBusiness(business);
        QCoreApplication::sendPostedEvents();
        const QRect shown = onScreen(pageArea->viewport(), pageArea->viewport()->rect());
        QVERIFY2(workArea.contains(shown), qPrintable(where + business->name() + QStringLiteral(" page at ") + describe(shown)));
        const QList<QWidget *> controls = business->controlPanel()->findChildren<QWidget *>();
        for (QWidget *control : controls) {
            const bool isControl = qobject_cast<QAbstractButton *>(control) || qobject_cast<QLineEdit *>(control)
                                   || qobject_cast<QAbstractSpinBox *>(control) || qobject_cast<QComboBox *>(control);
            if (!isControl || !control->isVisibleTo(window) || control->window() != window)
                continue;
            pageArea->ensureWidgetVisible(control, 0, 0);
            const QRect at = onScreen(control, control->rect());
            QVERIFY2(shown.contains(at) || control->width() > shown.width() || control->height() > shown.height(),
                     qPrintable(where + business->name() + QStringLiteral(": control %1 out of reach at %2")
                                .arg(control->objectName(), describe(at))));
            const QSize least = control->minimumSizeHint().expandedTo(control->minimumSize());
            QVERIFY2(control->height() >= least.height() || least.height() > control->maximumHeight(),
                     qPrintable(where + business->name() + QStringLiteral(": control %1 squeezed to %2")
                                .arg(control->objectName(), describe(at))));
        }
    }
}

QTEST_MAIN(tst_WindowGeometry)

#include "tst_windowgeometry.moc"

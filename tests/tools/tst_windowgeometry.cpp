// The main window with every output mode, placed by itself on the screen it runs on (the
// offscreen one, and real displays of the sizes users have, see CMakeLists.txt): at the
// first start and at the next (from the geometry the first saved, or one saved on a larger
// screen), the window, its status bar and every tile of the mode list lie within the work
// area, and every control of every page is reached.

#include "buildfolders.h"
#include "emulatedapplication.h"
#include "wholetexts.h"

#include <core/businesses/businessmanager.h>
#include <core/businesses/ibusiness.h>
#include <core/businesses/panel.h>
#include <core/shell/fancytabwidget.h>
#include <core/shell/mainwindow.h>
#include <extensionsystem/pluginmanager.h>

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QScreen>
#include <QScrollArea>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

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
    void everyTextIsWholeAtTheMinimumWidth();

private:
    // The window as it placed itself on a screen whose work area is `workArea`: fails for
    // anything a user could not see or reach there.
    void verifyPlaced(const QString &start, const QRect &workArea);

    QTemporaryDir m_folder;
    std::unique_ptr<TestSupport::EmulatedApplication> m_application;
};

void tst_WindowGeometry::initTestCase()
{
    QVERIFY(m_folder.isValid());
    m_application = std::make_unique<TestSupport::EmulatedApplication>();
    const QString problem = m_application->start(m_folder.path(), TestSupport::builtPath(QStringLiteral(KESTRAVA_PLUGIN_DIR)));
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QVERIFY(Core::BusinessManager::registeredEntryBusinesses().size() > 4);
}

void tst_WindowGeometry::cleanupTestCase()
{
    m_application.reset();
}

void tst_WindowGeometry::fitsTheScreen_data()
{
    QTest::addColumn<QRect>("saved"); // null: as the window placed itself at the first start
    // A first start shown again on a machine too busy to come back to the window within
    // its second of waiting for a frame.
    QTest::addColumn<bool>("busyAfterShow");
    QTest::newRow("first start") << QRect() << false;
    QTest::newRow("next start") << MainWindow::instance()->geometry() << false;
    QTest::newRow("saved on 1920x1080") << QRect(320, 120, 1280, 800) << false;
    QTest::newRow("first start, busy after the show") << QRect() << true;
}

void tst_WindowGeometry::fitsTheScreen()
{
    QFETCH(QRect, saved);
    QFETCH(bool, busyAfterShow);
    MainWindow *window = MainWindow::instance();
    QVERIFY(window);
    const QRect workArea = window->screen()->availableGeometry();
    const QSize minimum = window->minimumSize().expandedTo(window->minimumSizeHint());
    QVERIFY2(minimum.width() <= workArea.width() && minimum.height() <= workArea.height(),
             qPrintable(QStringLiteral("minimum %1x%2 on %3").arg(minimum.width()).arg(minimum.height()).arg(describe(workArea))));
    if (!saved.isNull()) {
        // The next start: the window restores the record as it does at start.
        QWidget before;
        before.setGeometry(saved);
        ExtensionSystem::PluginManager::settings()->setValue(QStringLiteral("Geometry"), before.saveGeometry());
        QVERIFY(window->initialize(QString(), nullptr));
    }
    if (busyAfterShow) {
        window->hide();
        ExtensionSystem::PluginManager::settings()->remove(QStringLiteral("Geometry"));
        QVERIFY(window->initialize(QString(), nullptr));
        window->show();
        QTest::qSleep(1100);
    }
    QTRY_VERIFY_WITH_TIMEOUT(!window->settlingIntoTheScreen(), 10000);
    // The first start's size where the work area holds it, frame and all; a saved one, as
    // far as it does.
    const QSize frame = window->frameGeometry().size() - window->geometry().size();
    const QSize room = workArea.size() - frame;
    QCOMPARE(window->size(), (saved.isNull() ? QSize(1280, 800) : saved.size()).boundedTo(room).expandedTo(minimum));
    QVERIFY2(workArea.contains(window->frameGeometry()),
             qPrintable(QStringLiteral("frame at ") + describe(window->frameGeometry())));
    verifyPlaced(saved.isNull() ? QStringLiteral("first start") : QStringLiteral("next start"), workArea);
}

// However narrow the user makes the window, no value reads cut, as "400000" for 4000000.
void tst_WindowGeometry::everyTextIsWholeAtTheMinimumWidth()
{
    const QStringList cut = WholeTexts::pagesCutAtTheMinimumWidth(MainWindow::instance());
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral("\n"))));
}

void tst_WindowGeometry::verifyPlaced(const QString &start, const QRect &workArea)
{
    MainWindow *window = MainWindow::instance();
    const QRect geometry = window->geometry();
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

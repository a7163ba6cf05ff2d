#include "signalwait.h"

#include <core/shell/titlebar.h>

#include <controls/thememanager.h>

#include <QAction>
#include <QHBoxLayout>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using Core::Internal::TitleBar;

class tst_TitleBar : public QObject
{
    Q_OBJECT

private slots:
    void setMenuBarIsIdempotent();
    void overflowIconFollowsTheTheme();
    void screenChangesGiveOneRelayout();
    void maximizedStateIsExposed();
    void pressOnTheOpenMenuClosesIt();
    void touchOnAMenuJustClosedDoesNotReopenIt();
    void outputModeWidgetSlot();

private:
    // A window with a title bar and a menu bar of two menus.
    struct Rig
    {
        Rig()
        {
            titleBar = new TitleBar(&window);
            window.setMenuWidget(titleBar);
            bar = new QMenuBar;
            bar->installEventFilter(&spy);
            file = bar->addMenu(QStringLiteral("File"));
            file->addAction(QStringLiteral("Open"));
            system = bar->addMenu(QStringLiteral("System"));
            system->addAction(QStringLiteral("About"));
            titleBar->setMenuBar(bar);
            window.resize(800, 400);
            window.show();
        }
        QPoint titleOf(QMenu *menu) const { return bar->actionGeometry(menu->menuAction()).center(); }

        // Installed before the title bar's filter, so it sees what that one passes on.
        struct Spy : QObject
        {
            bool eventFilter(QObject *, QEvent *event) override
            {
                seen << event->type();
                return false;
            }
            QList<QEvent::Type> seen;
        } spy;
        // Sends the event to the bar; true when the title bar swallowed it.
        bool swallowed(QEvent *event)
        {
            spy.seen.clear();
            QCoreApplication::sendEvent(bar, event);
            return !spy.seen.contains(event->type());
        }

        // A left press on the menu's title; true when the title bar swallowed it.
        bool pressSwallowed(QMenu *menu)
        {
            QMouseEvent event(QEvent::MouseButtonPress, titleOf(menu), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
            return swallowed(&event);
        }

        QMainWindow window;
        TitleBar *titleBar;
        QMenuBar *bar;
        QMenu *file;
        QMenu *system;
    };
};

void tst_TitleBar::setMenuBarIsIdempotent()
{
    Rig rig;
    QCOMPARE(rig.titleBar->menuBar(), rig.bar);
    QCOMPARE(rig.bar->objectName(), QStringLiteral("titleMenuBar"));
    QCOMPARE(rig.bar->parentWidget(), rig.titleBar);
    auto *layout = rig.titleBar->findChild<QHBoxLayout *>(QStringLiteral("menubarLayout"));
    QVERIFY(layout);
    QCOMPARE(layout->indexOf(rig.bar), 0);
    const int items = layout->count();

    rig.titleBar->setMenuBar(rig.bar);
    QCOMPARE(layout->count(), items);
    QCOMPARE(layout->indexOf(rig.bar), 0);

    rig.titleBar->setMenuBar(nullptr);
    QCOMPARE(rig.titleBar->menuBar(), nullptr);
    QCOMPARE(layout->count(), items - 1);
    QCOMPARE(layout->indexOf(rig.bar), -1);
    delete rig.bar;
}

void tst_TitleBar::overflowIconFollowsTheTheme()
{
    Controls::ThemeManager *theme = Controls::ThemeManager::instance();
    theme->setTheme(Controls::ThemeManager::Dark);
    Rig rig;
    connect(theme, &Controls::ThemeManager::themeChanged, rig.titleBar, &TitleBar::onThemeChanged);
    QToolButton *overflow = rig.titleBar->overflowButton();
    QVERIFY(overflow);
    auto pixels = [](const QIcon &icon) { return icon.pixmap(QSize(16, 16)).toImage(); };
    const QImage bright = pixels(QIcon(QLatin1String(TitleBar::kOverflowIconBright)));
    const QImage dark = pixels(QIcon(QLatin1String(TitleBar::kOverflowIconDark)));
    QVERIFY(!bright.isNull() && bright != dark);

    QCOMPARE(pixels(overflow->icon()), bright);
    theme->setTheme(Controls::ThemeManager::Light);
    QCOMPARE(pixels(overflow->icon()), dark);

    // The bar resets the button's icon on a style change; the next layout puts it back.
    overflow->setIcon(QIcon());
    rig.window.resize(300, 400);
    QTRY_COMPARE(pixels(overflow->icon()), dark);
    QVERIFY(!overflow->autoRaise());
    QCOMPARE(overflow->toolButtonStyle(), Qt::ToolButtonIconOnly);
}

void tst_TitleBar::screenChangesGiveOneRelayout()
{
    Rig rig;
    rig.file->popup(rig.bar->mapToGlobal(QPoint(0, rig.bar->height())));
    QTRY_COMPARE(QApplication::activePopupWidget(), rig.file);
    QScreen *screen = QGuiApplication::primaryScreen();
    emit qApp->screenAdded(screen);
    emit qApp->screenRemoved(screen);
    emit qApp->primaryScreenChanged(screen);
    // A menu of the bar open on the screen that changed is closed at once.
    QVERIFY(!rig.file->isVisible());
    QCOMPARE(rig.titleBar->relayoutCount(), 0);
    QTRY_COMPARE(rig.titleBar->relayoutCount(), 1);
    QVERIFY(TestSupport::waitForTurn()); // where a second relayout would have run
    QCOMPARE(rig.titleBar->relayoutCount(), 1);
    emit qApp->screenAdded(screen);
    QTRY_COMPARE(rig.titleBar->relayoutCount(), 2);
}

void tst_TitleBar::maximizedStateIsExposed()
{
    Rig rig;
    auto *button = rig.titleBar->findChild<QPushButton *>(QStringLiteral("btnMax"));
    QVERIFY(button);
    QCOMPARE(button->property("windowMaximized").toBool(), false);
    button->click(); // maximizes
    QTRY_VERIFY(rig.window.isMaximized());
    rig.titleBar->adjustMainWindowStateChange();
    QCOMPARE(button->property("windowMaximized").toBool(), true);
    rig.window.showFullScreen();
    rig.titleBar->adjustMainWindowStateChange();
    QCOMPARE(button->property("windowMaximized").toBool(), true);
    rig.window.showNormal();
    rig.titleBar->adjustMainWindowStateChange();
    QCOMPARE(button->property("windowMaximized").toBool(), false);
    rig.titleBar->findChild<QPushButton *>(QStringLiteral("btnClose"))->click();
    QVERIFY(!rig.window.isVisible());
}

void tst_TitleBar::pressOnTheOpenMenuClosesIt()
{
    Rig rig;
    auto press = [&](QMenu *menu) { return rig.pressSwallowed(menu); };
    rig.file->popup(rig.bar->mapToGlobal(QPoint(0, rig.bar->height())));
    QTRY_COMPARE(QApplication::activePopupWidget(), rig.file);
    // On the open menu's own title the press closes the menu and goes no further.
    QVERIFY(press(rig.file));
    QVERIFY(!rig.file->isVisible());
    QVERIFY(rig.file->testAttribute(Qt::WA_NoMouseReplay));
    // On a closed menu's title it reaches the bar, which opens that menu.
    QVERIFY(!press(rig.system));
    QTRY_COMPARE(QApplication::activePopupWidget(), rig.system);
    rig.system->hide();
}

void tst_TitleBar::touchOnAMenuJustClosedDoesNotReopenIt()
{
    Rig rig;
    QTouchDevice *device = QTest::createTouchDevice();
    auto touch = [&](QEvent::Type type, QMenu *menu) {
        QTouchEvent::TouchPoint point(0);
        point.setScreenPos(rig.bar->mapToGlobal(rig.titleOf(menu)));
        point.setPos(rig.titleOf(menu));
        point.setState(type == QEvent::TouchBegin ? Qt::TouchPointPressed : Qt::TouchPointReleased);
        QTouchEvent event(type, device, Qt::NoModifier, point.state(), {point});
        return rig.swallowed(&event);
    };
    auto press = [&](QMenu *menu) { return rig.pressSwallowed(menu); };

    rig.file->popup(rig.bar->mapToGlobal(QPoint(0, rig.bar->height())));
    QTRY_COMPARE(QApplication::activePopupWidget(), rig.file);
    // A tap outside the open menu closes it; the same tap lands on its title.
    rig.file->hide();
    QVERIFY(touch(QEvent::TouchBegin, rig.file));
    QVERIFY(press(rig.file)); // the mouse press made from the tap
    QVERIFY(touch(QEvent::TouchEnd, rig.file));
    QVERIFY(press(rig.file)); // still within the same turn
    QVERIFY(!rig.file->isVisible());
    QCoreApplication::processEvents();

    // A touch on a closed menu that did not just close passes on.
    QVERIFY(!touch(QEvent::TouchBegin, rig.system));
    // A new tap on the first menu opens it as usual.
    QVERIFY(!press(rig.file));
    QTRY_COMPARE(QApplication::activePopupWidget(), rig.file);
    rig.file->hide();
}

void tst_TitleBar::outputModeWidgetSlot()
{
    Rig rig;
    auto *layout = rig.titleBar->findChild<QHBoxLayout *>(QStringLiteral("outputModeLayout"));
    QVERIFY(layout);
    auto *first = new QWidget;
    rig.titleBar->setOutputModeWidget(first);
    rig.titleBar->setOutputModeWidget(first);
    QCOMPARE(layout->count(), 1);
    QCOMPARE(first->parentWidget(), rig.titleBar);
    QCOMPARE(first->sizePolicy().horizontalPolicy(), QSizePolicy::Maximum);
    QWidget second;
    rig.titleBar->setOutputModeWidget(&second);
    QCOMPARE(layout->count(), 1);
    QCOMPARE(first->parentWidget(), nullptr);
    delete first;
    rig.titleBar->setOutputModeWidget(nullptr);
    QCOMPARE(layout->count(), 0);
    QCOMPARE(second.parentWidget(), nullptr);
}

QTEST_MAIN(tst_TitleBar)
#include "tst_titlebar.moc"

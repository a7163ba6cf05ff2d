// The minibar's MOD menu on the screen it opens on: every output mode it offers can be
// reached with the mouse and with the keyboard, wherever the minibar stands. Run on a
// real display of the laptop sizes by onscreen.sh, and on the offscreen platform's screen.

#include "remoteminibarwindow.h"
#include "remotemodeditorhost.h"

#include <controls/labelbutton.h>

#include <QAction>
#include <QDialog>
#include <QJsonArray>
#include <QJsonObject>
#include <QMenu>
#include <QScreen>
#include <QTest>
#include <QWheelEvent>

namespace {

// The output modes Core offers the minibar, in its order: all but Playback and
// Streaming, which the minibar does not offer.
const QStringList kModes{"Brisal", "Digital\nMod ", "DSSS",      "OFDM",         "AM",  "FM",
                         "PM",     "Pulse",         "Multitone", "Digital Ramp", "AWGN"};

QJsonObject snapshot()
{
    QJsonArray businesses;
    for (const QString &mode : kModes) {
        businesses.append(QJsonObject{{"id", mode},        {"name", mode},         {"text", mode},
                                      {"revision", 1},     {"profile", QJsonObject()},
                                      {"editorKind", "am"}, {"editorState", QJsonObject()}});
    }
    return QJsonObject{{"seq", 1},
                       {"tx", QJsonObject{{"rf", false}, {"rfText", "OFF"}, {"applyRevision", 1}, {"centerHz", 1e9},
                                          {"centerText", "1000 MHz"}, {"centerUnit", "MHz"}, {"centerStepHz", 1e6},
                                          {"levelDbm", -20.0}, {"levelText", "-20 dBm"}, {"levelUnit", "dBm"},
                                          {"levelStepDb", 1.0}}},
                       {"mod", QJsonObject{{"enabled", false}, {"enabledBusinessId", ""}, {"businesses", businesses}}}};
}

QAction *actionFor(QMenu *menu, const QString &id)
{
    const QList<QAction *> actions = menu->actions();
    for (QAction *action : actions) {
        if (action->data().toString() == id)
            return action;
    }
    return nullptr;
}

// Wholly inside the part of the menu that shows items.
bool shown(QMenu *menu, QAction *action)
{
    return menu->isVisible() && menu->rect().contains(menu->actionGeometry(action));
}

} // namespace

class tst_ModMenuOnScreen : public QObject
{
    Q_OBJECT

private slots:
    void everyModeIsReachable_data();
    void everyModeIsReachable();
};

void tst_ModMenuOnScreen::everyModeIsReachable_data()
{
    QTest::addColumn<QString>("place"); // where Core puts the minibar's corner
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("mode");
    for (const char *place : {"top", "bottom"}) {
        for (const char *how : {"mouse", "keyboard down", "keyboard up"}) {
            for (const char *mode : {"Pulse", "AWGN"})
                QTest::newRow(qPrintable(QStringLiteral("%1, %2, %3").arg(place, how, mode))) << place << how << mode;
        }
    }
}

void tst_ModMenuOnScreen::everyModeIsReachable()
{
    QFETCH(QString, place);
    QFETCH(QString, how);
    QFETCH(QString, mode);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    qInfo("screen %dx%d", screen.width(), screen.height());

    RemoteMiniBarWindow window(nullptr, RemoteMiniBarWindow::ThemeSource::Dark);
    window.applySnapshot(snapshot());
    // Core's main window corner: a maximised window's, or one low on the screen.
    window.setAnchorFromTopRight(place == "top" ? screen.topRight() : QPoint(screen.right() - 24, screen.bottom() - 200));
    window.showMiniBar();
    window.setMode(RemoteMiniBarWindow::Expanded);
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QTest::mouseClick(window.modButton(), Qt::LeftButton);
    QMenu *menu = window.modMenu();
    QVERIFY(menu);
    QTRY_VERIFY(menu->isVisible());
    QCOMPARE(menu->actions().size(), kModes.size());
    QVERIFY2(screen.contains(menu->geometry()),
             qPrintable(QStringLiteral("menu at %1,%2 %3x%4")
                            .arg(menu->x()).arg(menu->y()).arg(menu->width()).arg(menu->height())));
    QAction *target = actionFor(menu, mode);
    QVERIFY(target);
    const QRect item = menu->actionGeometry(target);
    qInfo("menu at %d,%d %dx%d; %s at %d,%d %dx%d", menu->x(), menu->y(), menu->width(), menu->height(),
          qPrintable(mode), item.x(), item.y(), item.width(), item.height());

    if (how == "mouse") {
        // The wheel brings the mode into sight, a click picks it.
        for (int turn = 0; turn < 2 * kModes.size() && !shown(menu, target); ++turn) {
            const QPoint at = menu->rect().center();
            QWheelEvent wheel(at, menu->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                              Qt::NoScrollPhase, false);
            QApplication::sendEvent(menu, &wheel);
        }
        QVERIFY2(shown(menu, target), "the wheel does not bring the mode into sight");
        QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(target).center());
    } else {
        const Qt::Key key = how == "keyboard down" ? Qt::Key_Down : Qt::Key_Up;
        for (int press = 0; press < 2 * kModes.size() && menu->activeAction() != target; ++press)
            QTest::keyClick(menu, key);
        QCOMPARE(menu->activeAction(), target);
        QVERIFY2(shown(menu, target), "the chosen mode is out of sight");
        QTest::keyClick(menu, Qt::Key_Return);
    }
    QTRY_VERIFY(window.isModPopupOpen());
    QCOMPARE(window.editorHost()->businessId(), mode);
    QVERIFY(!menu->isVisible());
    window.prepareForExit();
}

QTEST_MAIN(tst_ModMenuOnScreen)

#include "tst_modmenuonscreen.moc"

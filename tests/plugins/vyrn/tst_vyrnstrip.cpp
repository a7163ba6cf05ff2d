#include "buildfolders.h"
#include "coreservicesfixture.h"
#include "vyrnrig.h"

#include <core/devicemanager/devicemanager.h>
#include <core/panels/commonpanel.h>
#include <core/shell/mainwindow.h>
#include <core/txpipeline/txsessionservice.h>
#include <business/iproperty.h>
#include <business/propertymanager.h>
#include <controls/labelbutton.h>
#include <controls/touchnumkeyboard.h>
#include <extensionsystem/pluginmanager.h>

#include <QLabel>
#include <QLoggingCategory>
#include <QPushButton>
#include <QTest>

#include <algorithm>

using namespace Core;
using namespace VyrnTest;
using Core::Internal::CommonPanel;
using Core::Internal::MainWindow;
using Core::Internal::TxSessionService;

namespace {

double valueOf(const char *name)
{
    return PropertySystem::PropertyManager::instance()->getProperty(QLatin1String(name))->value().toDouble();
}

// The keypad a value button opened, or null.
Controls::TouchNumKeyboard *openKeypad(LabelButton *button)
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *candidate = qobject_cast<Controls::TouchNumKeyboard *>(widget);
            candidate && candidate->isVisible() && candidate->windowTitle() == button->text())
            return candidate;
    }
    return nullptr;
}

// Presses the strip's value button and types the keys into the keypad it opens.
bool typeOnStrip(LabelButton *button, const QStringList &keys)
{
    button->click();
    Controls::TouchNumKeyboard *keypad = openKeypad(button);
    if (!keypad || !button->isChecked())
        return false;
    for (const QString &key : keys) {
        auto *pressed = keypad->findChild<QPushButton *>(key);
        if (!pressed)
            return false;
        pressed->click();
    }
    return !button->isChecked(); // the keypad closed with the entry
}

// The levels of the fixed carriers the instrument received.
QList<double> carrierLevels(const emulator::InstrumentCore &core)
{
    QList<double> levels;
    for (const auto &record : Records(core, kFixedCarrierCommand))
        levels.append(dorvik::LoadLe<double>(record.data() + 24));
    return levels;
}

} // namespace

// The common control strip of the running application drives the emulated instrument,
// and the instrument's limits come back into the strip.
class tst_VyrnStrip : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("KESTRAVA_TEST_LOG")) QLoggingCategory::setFilterRules("*.warning=false\n*.debug=false");
        qApp->setProperty("Kestrava.RestoreLastDeviceConnection", false);
        m_plugins.setPluginPaths({TestSupport::builtPath(QStringLiteral(KESTRAVA_TEST_PLUGIN_DIR))});
        m_plugins.loadPlugins();
        MainWindow *window = MainWindow::instance();
        QVERIFY(window && window->commonPanel());
        m_strip = window->commonPanel();
        m_frequency = m_strip->findChild<LabelButton *>("freq");
        m_level = m_strip->findChild<LabelButton *>("level");
        QVERIFY(m_frequency && m_level);
    }

    // Each test leaves RF off and no instrument, so the next one starts as it expects.
    void cleanup()
    {
        CoreTest::userSets("RF", 0);
        const QList<IDevice *> devices = DeviceManager::allDevices();
        for (IDevice *device : devices)
            DeviceManager::unregisterDevice(device);
        QTRY_VERIFY(!DeviceManager::currentDevice());
    }

    void cleanupTestCase() { m_plugins.shutdown(); }

    void stripEditsReachTheInstrument()
    {
        emulator::InstrumentCore &emulated = m_instrument.emu.core;

        // Set before any instrument limits the level.
        CoreTest::userSets("Level", 35);
        QCOMPARE(valueOf("Level"), 35.0);

        openInstrument();
        // The model's level range ends at 20 dBm: the level comes back clamped.
        QTRY_COMPARE(valueOf("Level"), 20.0);
        QVERIFY2(m_level->labelText().startsWith("20"), qPrintable(m_level->labelText()));
        switchRfOn();

        emulated.clearLog();
        QVERIFY(typeOnStrip(m_frequency, {"key_2", "key_point", "key_5", "unit_GHz"}));
        QCOMPARE(valueOf("Center"), 2.5e9);
        QTRY_VERIFY(!Records(emulated, kFixedCarrierCommand).empty());
        QTRY_COMPARE(m_instrument.lastCarrier(), qMakePair(2.5e9, 20.0));
        QCOMPARE(m_frequency->labelText(), QStringLiteral("2.5 GHz"));

        // A level beyond the range is refused, not sent as the range's end.
        m_level->click();
        Controls::TouchNumKeyboard *keypad = openKeypad(m_level);
        QVERIFY(keypad);
        QTest::keyClicks(keypad, "40");
        QTest::keyClick(keypad, Qt::Key_Return);
        QVERIFY(keypad->isVisible() && keypad->isInvalid());
        QTest::keyClick(keypad, Qt::Key_Escape);
        QVERIFY(!m_level->isChecked());
        QCOMPARE(valueOf("Level"), 20.0);
        QVERIFY(typeOnStrip(m_level, {"key_clear", "key_sign", "key_1", "key_2", "unit_dBm"}));
        QCOMPARE(valueOf("Level"), -12.0);
        QTRY_COMPARE(m_instrument.lastCarrier(), qMakePair(2.5e9, -12.0));
        QCOMPARE(carrierLevels(emulated).count(20.0), carrierLevels(emulated).size() - 1);
    }

    // Level -120 dBm with RF on; the entry is typed on the keyboard as a user
    // types it and finished with Enter.
    void typedLevelReachesTheInstrumentOrIsRefused_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("committed");
        QTest::addColumn<double>("level");
        QTest::newRow("-10") << "-10" << true << -10.0;
        QTest::newRow("-0.5") << "-0.5" << true << -0.5;
        QTest::newRow("the maximum") << "20" << true << 20.0;
        QTest::newRow("minus after digits negates") << "7-" << true << -7.0;
        QTest::newRow("1e3 above the range") << "1e3" << false << 0.0;
        QTest::newRow("999 above the range") << "999" << false << 0.0;
        QTest::newRow("below the range") << "-1000" << false << 0.0;
        // What is no number is told so, not given the range.
        QTest::newRow("empty") << "" << false << 0.0;
        QTest::newRow("letters") << "abc" << false << 0.0;
        QTest::newRow("bare minus") << "-" << false << 0.0;
    }

    void typedLevelReachesTheInstrumentOrIsRefused()
    {
        QFETCH(QString, typed);
        QFETCH(bool, committed);
        QFETCH(double, level);
        emulator::InstrumentCore &emulated = m_instrument.emu.core;
        openInstrument();
        switchRfOn();
        QVERIFY(typeOnStrip(m_level, {"key_clear", "key_sign", "key_1", "key_2", "key_0", "unit_dBm"}));
        QTRY_COMPARE(m_instrument.lastCarrier().second, -120.0);
        emulated.clearLog();

        m_level->click();
        Controls::TouchNumKeyboard *keypad = openKeypad(m_level);
        QVERIFY(keypad);
        if (typed.isEmpty())
            QTest::keyClick(keypad, Qt::Key_Backspace);
        QTest::keyClicks(keypad, typed);
        QTest::keyClick(keypad, Qt::Key_Return);
        if (committed) {
            QVERIFY(!m_level->isChecked());
            QCOMPARE(valueOf("Level"), level);
            QTRY_COMPARE(m_instrument.lastCarrier().second, level);
            QCOMPARE(carrierLevels(emulated), QList<double>{level});
            return;
        }
        // Refused: the keypad stays open, red, with the range to enter.
        QVERIFY(keypad->isVisible() && keypad->isInvalid());
        bool number = false;
        typed.toDouble(&number);
        QCOMPARE(keypad->findChild<QLabel *>("rangeLabel")->text(),
                 number ? QStringLiteral("Min -120 dBm   Max 20 dBm") : QStringLiteral("Not a number"));
        QCOMPARE(valueOf("Level"), -120.0);
        // The next entry mends it; only that one reaches the instrument.
        QTest::keyClick(keypad, Qt::Key_Delete);
        QVERIFY(!keypad->isInvalid());
        QTest::keyClicks(keypad, "-3");
        QTest::keyClick(keypad, Qt::Key_Return);
        QVERIFY(!m_level->isChecked());
        QTRY_COMPARE(m_instrument.lastCarrier().second, -3.0);
        QCOMPARE(carrierLevels(emulated), QList<double>{-3.0});
    }

    // From the keyboard alone: Tab reaches the strip's buttons in the order they
    // are seen, Enter opens a value's keypad and Space switches RF.
    void keyboardReachesTheStrip()
    {
        openInstrument();
        switchRfOn();
        MainWindow *window = MainWindow::instance();
        window->show();
        QApplication::setActiveWindow(window);
        QVERIFY(QTest::qWaitForWindowActive(window));
        auto *rf = m_strip->findChild<LabelButton *>("btnRf");
        auto *mod = m_strip->findChild<LabelButton *>("btnMod");
        QVERIFY(rf && mod);
        // MOD waits for a modulation to switch; disabled, Tab passes it by.
        QList<QWidget *> strip{m_frequency, m_level, rf, mod};
        QVERIFY(m_frequency->isEnabled() && m_level->isEnabled() && rf->isEnabled());
        if (!mod->isEnabled())
            strip.removeOne(mod);

        // One round of Tab through the window.
        QList<QWidget *> order;
        for (int i = 0; i < 200; ++i) {
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window, Qt::Key_Tab);
            QWidget *focus = QApplication::focusWidget();
            QVERIFY(focus);
            if (order.contains(focus))
                break;
            order.append(focus);
        }
        QList<QWidget *> reached;
        for (QWidget *widget : qAsConst(order)) {
            if (strip.contains(widget))
                reached.append(widget);
        }
        QList<QWidget *> seen = strip;
        std::sort(seen.begin(), seen.end(), [window](QWidget *a, QWidget *b) {
            const QPoint pa = a->mapTo(window, QPoint()), pb = b->mapTo(window, QPoint());
            return pa.y() + a->height() / 2 < pb.y() ? true : pb.y() + b->height() / 2 < pa.y() ? false : pa.x() < pb.x();
        });
        // The round began wherever the focus was: compare from the first one seen.
        QVERIFY(reached.contains(seen.first()));
        while (reached.first() != seen.first())
            reached.append(reached.takeFirst());
        QCOMPARE(reached, seen);
        // Backtab walks back.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), order.last());

        m_level->setFocus(Qt::TabFocusReason);
        QTest::keyClick(m_level, Qt::Key_Return);
        Controls::TouchNumKeyboard *keypad = openKeypad(m_level);
        QVERIFY(keypad);
        QTest::keyClicks(keypad, "-10");
        QTest::keyClick(keypad, Qt::Key_Enter);
        QVERIFY(!m_level->isChecked());
        QTRY_COMPARE(m_instrument.lastCarrier().second, -10.0);

        const double rfBefore = valueOf("RF");
        rf->setFocus(Qt::TabFocusReason);
        QTest::keyClick(rf, Qt::Key_Space);
        QCOMPARE(valueOf("RF"), rfBefore == 0 ? 1.0 : 0.0);
        QTest::keyClick(rf, Qt::Key_Return);
        QCOMPARE(valueOf("RF"), rfBefore);
        window->hide();
    }

private:
    // The emulated instrument as the current device.
    void openInstrument()
    {
        QString error;
        IDevice *device =
            DeviceManager::manualEthDeviceFactory()->createManualEthDevice("127.0.0.1", m_instrument.emu.port, 500, &error);
        QVERIFY2(device, qPrintable(error));
        QVERIFY(switchTo(device));
    }

    // RF on from the strip: the instrument plays the strip's carrier.
    void switchRfOn()
    {
        TxSessionService *session = TxSessionService::instance();
        m_strip->findChild<LabelButton *>("btnRf")->click();
        QTRY_VERIFY(session->hasAppliedRequest() && session->appliedPipeline() == TxPipelineKind::FixedCw);
    }

    EmulatedInstrument m_instrument;
    ExtensionSystem::PluginManager m_plugins;
    CommonPanel *m_strip = nullptr;
    LabelButton *m_frequency = nullptr;
    LabelButton *m_level = nullptr;
};

QTEST_MAIN(tst_VyrnStrip)
#include "tst_vyrnstrip.moc"

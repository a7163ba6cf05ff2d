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

#include <QPushButton>
#include <QtTest>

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

// Presses the strip's value button and types the keys into the keypad it opens.
bool typeOnStrip(LabelButton *button, const QStringList &keys)
{
    button->click();
    Controls::TouchNumKeyboard *keypad = nullptr;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *candidate = qobject_cast<Controls::TouchNumKeyboard *>(widget); candidate && candidate->isVisible())
            keypad = candidate;
    }
    if (!keypad || keypad->windowTitle() != button->text() || !button->isChecked())
        return false;
    for (const QString &key : keys) {
        auto *pressed = keypad->findChild<QPushButton *>(key);
        if (!pressed)
            return false;
        pressed->click();
    }
    return !button->isChecked(); // the keypad closed with the entry
}

} // namespace

// The common control strip of the running application drives the emulated instrument,
// and the instrument's limits come back into the strip.
class tst_VyrnStrip : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QLoggingCategory::setFilterRules("*.warning=false\n*.debug=false"); }

    void stripEditsReachTheInstrument()
    {
        EmulatedInstrument instrument;
        emulator::InstrumentCore &emulated = instrument.emu.core;
        qApp->setProperty("Kestrava.RestoreLastDeviceConnection", false);

        ExtensionSystem::PluginManager pluginManager;
        pluginManager.setPluginPaths({QStringLiteral(KESTRAVA_TEST_PLUGIN_DIR)});
        pluginManager.loadPlugins();
        MainWindow *window = MainWindow::instance();
        QVERIFY(window && window->commonPanel());
        CommonPanel *strip = window->commonPanel();
        auto *frequency = strip->findChild<LabelButton *>("freq");
        auto *level = strip->findChild<LabelButton *>("level");

        // Set before any instrument limits the level.
        CoreTest::userSets("Level", 35);
        QCOMPARE(valueOf("Level"), 35.0);

        QString error;
        IDevice *device =
            DeviceManager::manualEthDeviceFactory()->createManualEthDevice("127.0.0.1", instrument.emu.port, 500, &error);
        QVERIFY2(device, qPrintable(error));
        QVERIFY(switchTo(device));
        // The model's level range ends at 20 dBm: the level comes back clamped.
        QTRY_COMPARE(valueOf("Level"), 20.0);
        QVERIFY2(level->labelText().startsWith("20"), qPrintable(level->labelText()));

        TxSessionService *session = TxSessionService::instance();
        strip->findChild<LabelButton *>("btnRf")->click();
        QTRY_VERIFY(session->hasAppliedRequest() && session->appliedPipeline() == TxPipelineKind::FixedCw);

        emulated.clearLog();
        QVERIFY(typeOnStrip(frequency, {"key_2", "key_point", "key_5", "unit_GHz"}));
        QCOMPARE(valueOf("Center"), 2.5e9);
        QTRY_VERIFY(!Records(emulated, kFixedCarrierCommand).empty());
        QTRY_COMPARE(instrument.lastCarrier(), qMakePair(2.5e9, 20.0));
        QVERIFY2(frequency->labelText().startsWith("2.5"), qPrintable(frequency->labelText()));

        // A typed level beyond the range ends at the range's end.
        QVERIFY(typeOnStrip(level, {"key_clear", "key_4", "key_0", "unit_dBm"}));
        QCOMPARE(valueOf("Level"), 20.0);
        QVERIFY(typeOnStrip(level, {"key_clear", "key_sign", "key_1", "key_2", "unit_dBm"}));
        QCOMPARE(valueOf("Level"), -12.0);
        QTRY_COMPARE(instrument.lastCarrier(), qMakePair(2.5e9, -12.0));

        pluginManager.shutdown();
    }
};

QTEST_MAIN(tst_VyrnStrip)
#include "tst_vyrnstrip.moc"

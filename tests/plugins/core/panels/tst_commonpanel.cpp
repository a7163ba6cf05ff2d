// The common control strip: carrier limits from the device, RF/MOD writes and
// write-backs, trigger actions, the RF port caption, badge, RMS text and layouts.
#include "coreservicesfixture.h"

#include <core/actionmanager/actionmanager.h>
#include <core/actionmanager/command.h>
#include <core/devicemanager/devicemanager.h>
#include <core/panels/commonpanel.h>
#include <core/txpipeline/devicecapabilities.h>
#include <core/txpipeline/devicefeatureids.h>

#include <business/iproperty.h>
#include <business/propertybindingmanager.h>
#include <business/propertymanager.h>
#include <business/propertymetadata.h>
#include <business/unitadapters.h>
#include <controls/labelbutton.h>
#include <controls/thememanager.h>

#include <QAction>
#include <QGridLayout>
#include <QHash>
#include <QLabel>
#include <QMainWindow>
#include <QScopeGuard>
#include <QStyle>
#include <QSignalBlocker>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <limits>
#include <memory>

using namespace Core;
using Core::Internal::CommonPanel;
using Core::Internal::CommonPanelLayoutMode;

namespace {

// Drives the control strip through the global services and reads the outcome from its child
// widgets, which it finds by object name. Input arrives by three routes: property values set on
// the shared property manager, a capability signal emitted by hand on the device manager, and
// clicks or calls on the strip itself. The tests compare straight after each step without spinning
// an event loop, so the strip has to react within the call. The services are rebuilt around each
// test, and a strip must be created after them and be gone before they are.
constexpr double kMax = std::numeric_limits<double>::max();
constexpr double kLowest = std::numeric_limits<double>::lowest();
const double kNaN = std::nan("");

// Looks the property up afresh on each call and hands out a bare pointer. No caller checks it, so
// the name has to be one that the fixture registers and that the test has not deleted.
PropertySystem::IProperty *prop(const char *name)
{
    return PropertySystem::PropertyManager::instance()->getProperty(QLatin1String(name)).data();
}

// Copies the arguments in unchecked, so a test can build ranges no device would report, such as
// NaN or a minimum above the maximum.
CurrentDeviceCapabilitySnapshot snapshot(bool open, bool valid, bool carrier, double fMin, double fMax, double lMin,
                                         double lMax)
{
    CurrentDeviceCapabilitySnapshot s;
    s.open = open;
    s.capabilities.valid = valid;
    s.capabilities.carrier.available = carrier;
    s.capabilities.carrier.frequencyMin = fMin;
    s.capabilities.carrier.frequencyMax = fMax;
    s.capabilities.carrier.levelMin = lMin;
    s.capabilities.carrier.levelMax = lMax;
    return s;
}

// Emits the manager's own signal, so the strip sees a device change although no device exists. The
// open and valid flags come only from the snapshot.
void publish(const CurrentDeviceCapabilitySnapshot &s)
{
    emit DeviceManager::instance()->currentDeviceCapabilitiesChanged(s);
}

} // namespace

// Qt Test calls the private slots in the order they are declared. A slot ending in _data fills the
// table for the test of the same name, which then runs once per row.
class tst_CommonPanel : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each data row too, so a property changed or deleted by one row is back for the
    // next.
    void init() { m_services = std::make_unique<CoreTest::CoreServicesFixture>(); }
    void cleanup() { m_services.reset(); }

    void limitsFollowTheDevice_data();
    void limitsFollowTheDevice();
    void closedDeviceRestoresTheDefaultsAndClamps();
    void switchClickWritesOnce_data();
    void switchClickWritesOnce();
    void outsideChangeIsOnlyShown();
    void missingSwitchPropertiesInstallNothing();
    void triggerCountChecksTheTriggerActions_data();
    void triggerCountChecksTheTriggerActions();
    void highPowerPortWidensTheRfButton();
    void unlevelBadge();
    void rmsText_data();
    void rmsText();
    void disabledModButton();
    void aModTilesMarkReads_data();
    void aModTilesMarkReads();
    void pageButtonsKeepTheirHighlight();
    void layoutModes();

private:
    // Holds the property, device and action managers' surroundings for one test. It is null
    // between cleanup and the next init.
    std::unique_ptr<CoreTest::CoreServicesFixture> m_services;
};

// Qt Test fills the table before init runs, so rows may hold plain values only and must not touch
// the services.
void tst_CommonPanel::limitsFollowTheDevice_data()
{
    QTest::addColumn<CurrentDeviceCapabilitySnapshot>("device");
    QTest::addColumn<double>("centerMin");
    QTest::addColumn<double>("centerMax");
    QTest::addColumn<double>("levelMin");
    QTest::addColumn<double>("levelMax");

    // The expected values are written as -120.0 and 20.0 because a table column takes exactly its
    // declared type, and an int would not fit a double column.
    QTest::newRow("device ranges") << snapshot(true, true, true, 1e6, 6e9, -120, 20) << 1e6 << 6e9 << -120.0 << 20.0;
    // This row and the next two each switch off one flag and keep good ranges, which shows that
    // each flag alone is enough to bring back the defaults: 9000 upwards for the frequency and no
    // bounds for the level.
    QTest::newRow("not open") << snapshot(false, true, true, 1e6, 6e9, -120, 20) << 9000.0 << kMax << kLowest << kMax;
    QTest::newRow("invalid") << snapshot(true, false, true, 1e6, 6e9, -120, 20) << 9000.0 << kMax << kLowest << kMax;
    QTest::newRow("no carrier") << snapshot(true, true, false, 1e6, 6e9, -120, 20) << 9000.0 << kMax << kLowest << kMax;
    // All or nothing: one bad range leaves the good one unused too.
    QTest::newRow("level NaN") << snapshot(true, true, true, 1e6, 6e9, kNaN, 20) << 9000.0 << kMax << kLowest << kMax;
    // An infinite bound is refused like NaN, and the good frequency range is dropped with it.
    QTest::newRow("level infinite")
        << snapshot(true, true, true, 1e6, 6e9, -120, std::numeric_limits<double>::infinity()) << 9000.0 << kMax
        << kLowest << kMax;
    // A minimum of 6e9 above a maximum of 1e6 makes the range unusable, and the valid level range
    // goes with it.
    QTest::newRow("frequency inverted") << snapshot(true, true, true, 6e9, 1e6, -120, 20) << 9000.0 << kMax << kLowest
                                        << kMax;
    // Equal ends are a usable range, not an inverted one: 7e9 is pulled to 2e9 and -200 up to 0.
    QTest::newRow("single point") << snapshot(true, true, true, 2e9, 2e9, 0, 0) << 2e9 << 2e9 << 0.0 << 0.0;
}

void tst_CommonPanel::limitsFollowTheDevice()
{
    QFETCH(CurrentDeviceCapabilitySnapshot, device);
    QFETCH(double, centerMin);
    QFETCH(double, centerMax);
    QFETCH(double, levelMin);
    QFETCH(double, levelMax);

    CommonPanel strip;
    // Both values are set while the wide default range still applies, so they are accepted as they
    // stand. Only the limits published next can move them.
    prop("Center")->setValue(7e9);
    prop("Level")->setValue(-200);
    publish(device);

    PropertySystem::PropertyMetadata *center = prop("Center")->metadata();
    PropertySystem::PropertyMetadata *level = prop("Level")->metadata();
    QCOMPARE(center->minValue().value(), centerMin);
    QCOMPARE(center->maxValue().value(), centerMax);
    QCOMPARE(level->minValue().value(), levelMin);
    QCOMPARE(level->maxValue().value(), levelMax);
    // Values outside the new range are clamped at once, and the buttons show them.
    QCOMPARE(prop("Center")->value().toDouble(), qMin(7e9, centerMax));
    // With the device range -200 becomes -120. In the default rows the lower bound is the lowest
    // double, so -200 stays, just as 7e9 stays for the frequency.
    QCOMPARE(prop("Level")->value().toDouble(), qMax(-200.0, levelMin));
    // The expected text comes from the same formatter the bindings use, so the check follows a
    // change of number format and fails only when the button was not refreshed.
    QCOMPARE(strip.findChild<LabelButton *>("freq")->labelText(),
             PropertySystem::PropertyBindingManager::displayText(prop("Center")));
}

void tst_CommonPanel::closedDeviceRestoresTheDefaultsAndClamps()
{
    CommonPanel strip;
    // The minimum of 100 is below the default of 9000, which lets the next line store 1000. That
    // value is legal now and out of range once the defaults return.
    publish(snapshot(true, true, true, 100, 6e9, -120, 20));
    prop("Center")->setValue(1000);
    QCOMPARE(prop("Center")->value().toDouble(), 1000.0);
    QSignalSpy edited(prop("Center"), &PropertySystem::IProperty::editingFinished);

    // The zeros are not used as limits because the snapshot is neither open nor valid. The default
    // minimum returns and lifts 1000 to 9000.
    publish(snapshot(false, false, false, 0, 0, 0, 0));
    QCOMPARE(prop("Center")->value().toDouble(), 9000.0);
    QCOMPARE(edited.count(), 0); // a write-back, not a user edit
}

void tst_CommonPanel::switchClickWritesOnce_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("property");
    QTest::newRow("RF") << "btnRf" << "RF";
    QTest::newRow("MOD") << "btnMod" << "Mod";
}

// Walks a switch through on, off and a click that finds nothing to change. One click must give
// exactly one editingFinished, which is what tells a user's edit from a value written by code.
void tst_CommonPanel::switchClickWritesOnce()
{
    QFETCH(QString, button);
    QFETCH(QString, property);
    // The temporary byte array lives until the end of this statement, which is long enough for the
    // lookup by name.
    PropertySystem::IProperty *target = prop(property.toLatin1());
    CommonPanel strip;
    auto *toggle = strip.findChild<LabelButton *>(button);
    QSignalSpy edited(target, &PropertySystem::IProperty::editingFinished);
    QSignalSpy changed(target, &PropertySystem::IProperty::valueChanged);

    toggle->click();
    QCOMPARE(target->value().toInt(), 1);
    QCOMPARE(edited.count(), 1);
    QCOMPARE(toggle->labelText(), QStringLiteral("ON"));
    // The inner label carries the button's state as a dynamic property of its own, so it has to be
    // kept in step with the button on each toggle.
    QCOMPARE(toggle->valueLabel()->property("parentChecked").toBool(), true);

    toggle->click();
    QCOMPARE(target->value().toInt(), 0);
    QCOMPARE(edited.count(), 2);

    // The property already holds what the click asks for: nothing is written.
    {
        // With its signals blocked the property moves to 1 unnoticed, and the button stays off.
        // The next click turns the button on and finds the property already there.
        const QSignalBlocker quiet(target);
        target->setValue(1);
    }
    // Drops the changes counted for the first two clicks. The edit spy is left running, so it must
    // still stand at 2 afterwards.
    changed.clear();
    toggle->click();
    QVERIFY(toggle->isChecked());
    QCOMPARE(changed.count(), 0);
    QCOMPARE(edited.count(), 2);
}

void tst_CommonPanel::outsideChangeIsOnlyShown()
{
    CommonPanel strip;
    auto *rf = strip.findChild<LabelButton *>("btnRf");
    QSignalSpy edited(prop("RF"), &PropertySystem::IProperty::editingFinished);
    // Catches a strip that shows an outside change by clicking its own button. Such a click would
    // pass for the user's and could be written back.
    QSignalSpy clicked(rf, &QAbstractButton::clicked);

    prop("RF")->setValue(1); // the minibar or a restored profile
    // Both getters must report the same state, since callers may use either name.
    QVERIFY(strip.rf() && strip.radioFrequency());
    QCOMPARE(rf->labelText(), QStringLiteral("ON"));
    prop("Mod")->setValue(1);
    QVERIFY(strip.mod() && strip.modulation() && strip.modButtonChecked());
    prop("RF")->setValue(0);
    QVERIFY(!strip.rf());
    QCOMPARE(rf->labelText(), QStringLiteral("OFF"));
    QCOMPARE(edited.count(), 0);
    QCOMPARE(clicked.count(), 0);
}

void tst_CommonPanel::missingSwitchPropertiesInstallNothing()
{
    // Has to happen before the strip is built, so that only one of the two switches is there when
    // it sets up its synchronisation.
    delete prop("Mod");
    // Set to on so that a strip that did synchronise RF alone would start with a checked button.
    prop("RF")->setValue(1);
    CommonPanel strip;
    auto *rf = strip.findChild<LabelButton *>("btnRf");
    QVERIFY(!rf->isChecked()); // no sync without both switches
    QSignalSpy edited(prop("RF"), &PropertySystem::IProperty::editingFinished);
    // The button still toggles by itself as a checkable widget. The property then goes to 0, and a
    // working link would have unchecked it again.
    rf->click();
    prop("RF")->setValue(0);
    QVERIFY(rf->isChecked()); // neither the click writes nor the change shows
    QCOMPARE(edited.count(), 0);
}

// Only a count of exactly 1 means single. Zero and negative counts go to continue along with the
// larger ones.
void tst_CommonPanel::triggerCountChecksTheTriggerActions_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("single");
    QTest::newRow("1") << 1 << true;
    QTest::newRow("0") << 0 << false;
    QTest::newRow("-1") << -1 << false;
    QTest::newRow("5") << 5 << false;
}

void tst_CommonPanel::triggerCountChecksTheTriggerActions()
{
    QFETCH(int, count);
    QFETCH(bool, single);
    QAction singleAction;
    QAction continueAction;
    singleAction.setCheckable(true);
    continueAction.setCheckable(true);
    // Each action starts in the opposite of the state the row expects, so the test cannot pass
    // unless the strip sets both.
    singleAction.setChecked(!single);
    continueAction.setChecked(single);
    ActionManager::registerAction(&singleAction, Utils::Id("Kestrava.Action.Single"), Context(kGlobalContext));
    ActionManager::registerAction(&continueAction, Utils::Id("Kestrava.Action.Continue"), Context(kGlobalContext));

    CommonPanel strip;
    // Setting a value the property already holds would announce nothing. For a count of 1 it goes
    // 7 then 1, and for 5 it goes 1 then 5, so the last call is a real change.
    prop("TriggerCount")->setValue(count == 1 ? 7 : 1); // make sure the value changes
    prop("TriggerCount")->setValue(count);
    // The state is read from the command's proxy action, which menus and buttons use, and not from
    // the two local actions behind it.
    QAction *singleProxy = ActionManager::command(Utils::Id("Kestrava.Action.Single"))->action();
    QAction *continueProxy = ActionManager::command(Utils::Id("Kestrava.Action.Continue"))->action();
    QCOMPARE(singleProxy->isChecked(), single);
    QCOMPARE(continueProxy->isChecked(), !single);

    // The actions live on the stack, so the manager has to let go of them before this function
    // returns.
    ActionManager::unregisterAction(&singleAction, Utils::Id("Kestrava.Action.Single"));
    ActionManager::unregisterAction(&continueAction, Utils::Id("Kestrava.Action.Continue"));
}

void tst_CommonPanel::highPowerPortWidensTheRfButton()
{
    CommonPanel strip;
    auto *rf = strip.findChild<LabelButton *>("btnRf");
    QCOMPARE(rf->text(), QStringLiteral("RF"));
    QCOMPARE(rf->maximumWidth(), 100);

    // The property stores the numeric identifier of the port's id, so the strip has to map that
    // number back to a caption.
    prop("RfPort")->setValue(FeatureIds::RfPortHighPower.uniqueIdentifier());
    QCOMPARE(rf->text(), QStringLiteral("RF-HP"));
    // QWIDGETSIZE_MAX is Qt's way of saying no maximum. The longer caption would not be sure to
    // fit under the cap of 100.
    QCOMPARE(rf->maximumWidth(), QWIDGETSIZE_MAX);
    QCOMPARE(rf->sizePolicy().horizontalPolicy(), QSizePolicy::Minimum);

    prop("RfPort")->setValue(FeatureIds::RfPortStandard.uniqueIdentifier());
    QCOMPARE(rf->text(), QStringLiteral("RF"));
    QCOMPARE(rf->maximumWidth(), 100);
    // All three settings must come back together: minimum and maximum at 100 and a fixed policy. A
    // leftover from the wide state would let the layout stretch the button.
    QCOMPARE(rf->minimumWidth(), 100);
    QCOMPARE(rf->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
}

void tst_CommonPanel::unlevelBadge()
{
    CommonPanel strip;
    auto *level = strip.findChild<LabelButton *>("level");
    QVERIFY(!level->isTopBadgeVisible());
    // The badge text is in place from the start, and only its visibility changes later.
    QCOMPARE(level->topBadgeText(), QStringLiteral("UNLEVEL"));

    strip.setLevelUnlevelActive(true);
    QVERIFY(level->isTopBadgeVisible());
    QVERIFY(level->property("warningUnlevel").toBool());
    // Plants a marker. A second call with the same state must return early, since refreshing the
    // button would put its caption back over the marker.
    level->setText(QStringLiteral("changed"));
    strip.setLevelUnlevelActive(true); // nothing to do
    QCOMPARE(level->text(), QStringLiteral("changed"));

    // This is a real change of state, so the button is refreshed and the marker gives way to the
    // normal caption.
    strip.setLevelUnlevelActive(false);
    QVERIFY(!level->isTopBadgeVisible());
    QVERIFY(!level->property("warningUnlevel").toBool());
    QCOMPARE(level->text(), QStringLiteral("Level"));
}

void tst_CommonPanel::rmsText_data()
{
    QTest::addColumn<QString>("levelUnit");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("shownUnit");
    QTest::newRow("listed unit") << "mW" << true << "mW";
    QTest::newRow("unlisted unit") << "furlong" << true << "dBm";
    // Units are matched with their case, because mW and MW are different units. An unmatched one
    // falls back to dBm.
    QTest::newRow("case differs") << "MW" << true << "dBm";
    // The shown unit is left empty because the invalid case expects plain dashes and never looks
    // at it.
    QTest::newRow("not valid") << "mW" << false << "";
}

void tst_CommonPanel::rmsText()
{
    QFETCH(QString, levelUnit);
    QFETCH(bool, valid);
    QFETCH(QString, shownUnit);
    CommonPanel strip;
    auto *rms = strip.findChild<LabelButton *>("rmsPower");
    QCOMPARE(rms->labelText(), QStringLiteral("--"));
    QVERIFY(!rms->isEnabled() && !rms->isCheckable());

    // The reading is stored while the level still has its initial unit, so the strip has to
    // remember the value and format it again when the unit changes.
    strip.setRmsPowerDisplay(valid, 0.0);
    prop("Level")->setCurrentUnit(levelUnit); // the unit change alone updates the text
    const QString expected =
        valid ? Adapters::PowerUnitAdapter().displayText(0.0, shownUnit) : QStringLiteral("--");
    QCOMPARE(rms->labelText(), expected);
    // Checks the unit separately, since the comparison above takes its expected text from the
    // adapter and would also hold if the adapter ignored the unit.
    if (valid)
        QVERIFY2(rms->labelText().endsWith(shownUnit), qPrintable(rms->labelText()));
}

void tst_CommonPanel::disabledModButton()
{
    // Set before the strip exists, so the checked button below comes from the initial
    // synchronisation and not from a change signal.
    prop("Mod")->setValue(1);
    CommonPanel strip;
    auto *mod = strip.findChild<LabelButton *>("btnMod");
    QVERIFY(mod->isChecked());

    // Disabling shows the button as off but leaves the property at 1. The setting must survive a
    // page on which modulation is not available.
    strip.setModButtonEnabled(false);
    QVERIFY(!mod->isChecked() && !mod->isEnabled());
    QCOMPARE(mod->labelText(), QStringLiteral("OFF"));
    QCOMPARE(prop("Mod")->value().toInt(), 1);
    QVERIFY(!mod->valueLabel()->styleSheet().isEmpty()); // greyed for the theme
    // A disabled button refuses the trigger and reports false, so a shortcut cannot change the
    // modulation behind it.
    QVERIFY(!strip.triggerModButton());
    QCOMPARE(prop("Mod")->value().toInt(), 1);

    strip.setModButtonEnabled(true);
    QVERIFY(mod->valueLabel()->styleSheet().isEmpty());
    QSignalSpy edited(prop("Mod"), &PropertySystem::IProperty::editingFinished);
    QVERIFY(strip.triggerModButton()); // the click turns it on again: matches, no write
    QCOMPARE(edited.count(), 0);
    // Now button and property are both on, so this click turns the button off and writes 0, the
    // only edit of the test.
    QVERIFY(strip.triggerModButton());
    QCOMPARE(prop("Mod")->value().toInt(), 0);
    QCOMPARE(edited.count(), 1);
}

// Two themes times two states give four rows, named like "dark, checked". The theme is stored as
// an int to match its column.
void tst_CommonPanel::aModTilesMarkReads_data()
{
    QTest::addColumn<int>("theme");
    QTest::addColumn<bool>("enabled");
    for (const int theme : {int(Controls::ThemeManager::Dark), int(Controls::ThemeManager::Light)}) {
        const char *name = theme == Controls::ThemeManager::Dark ? "dark" : "light";
        QTest::addRow("%s, checked", name) << theme << true;
        QTest::addRow("%s, greyed", name) << theme << false;
    }
}

// The MOD tile's UNKNOWN reads at 4.5:1 or more against the tile, as drawn in the window:
// on a checked tile, and on a greyed one (a page without a baseband, the instrument's
// modulation not known all the same).
void tst_CommonPanel::aModTilesMarkReads()
{
    QFETCH(int, theme);
    QFETCH(bool, enabled);
    Controls::ThemeManager::instance()->setTheme(theme);
    // The style sheet is set on the whole application, so it would leak into later tests if it
    // were not taken back.
    qApp->setStyleSheet(Controls::ThemeManager::instance()->styleSheet(theme));
    // Restores in a guard because a failing check returns from the function at once. The guard is
    // declared before the window, so it runs after the window is destroyed.
    const auto asBefore = qScopeGuard([] {
        qApp->setStyleSheet(QString());
        Controls::ThemeManager::instance()->setTheme(Controls::ThemeManager::Dark);
    });
    QMainWindow window;
    // The window takes ownership through setCentralWidget, so the strip must not be a local object
    // or be deleted here.
    auto *strip = new CommonPanel;
    window.setCentralWidget(strip);
    strip->setModButtonEnabled(enabled);
    auto *mod = strip->findChild<LabelButton *>("btnMod");
    mod->setChecked(enabled);
    // A dynamic property read by style sheet selectors. Setting it does not restyle a widget that
    // is already polished.
    mod->setProperty("switchReading", QStringLiteral("unknown"));
    mod->setLabelText(QStringLiteral("UNKNOWN"));
    // The children are included because a selector on the button can also decide how the labels
    // inside it look.
    QList<QWidget *> styled = mod->findChildren<QWidget *>();
    styled << mod;
    // Unpolishing and polishing again makes the style evaluate its property selectors with the new
    // value.
    for (QWidget *widget : qAsConst(styled)) {
        widget->style()->unpolish(widget);
        widget->style()->polish(widget);
    }
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // As the window shows it: the greyed tile is drawn over the window's background.
    const QImage image = window.grab(QRect(mod->mapTo(&window, QPoint(0, 0)), mod->size())).toImage();
    // The grabbed image starts at the tile's top left corner, so the label's rectangle in tile
    // coordinates addresses its pixels directly, given one image pixel per widget unit.
    const QRect text(mod->valueLabel()->mapTo(mod, QPoint(0, 0)), mod->valueLabel()->size());
    // The tile's own colour: what most of the text's room shows.
    QHash<QRgb, int> seen;
    // QRect's bottom and right are the last row and column inside the rectangle, hence the loops
    // run up to and including them.
    for (int y = text.top(); y <= text.bottom(); ++y) {
        for (int x = text.left(); x <= text.right(); ++x)
            ++seen[image.pixel(x, y)];
    }
    // Starting from 0 is harmless: a colour that was not seen counts as 0, so the first real
    // colour replaces it.
    QRgb mostSeen = 0;
    for (auto it = seen.cbegin(); it != seen.cend(); ++it) {
        if (it.value() > seen.value(mostSeen))
            mostSeen = it.key();
    }
    const QColor fill = QColor::fromRgb(mostSeen);
    // Relative luminance as WCAG defines it, from linearised channels. Black gives 0 and white
    // gives 1.
    const auto luminance = [](const QColor &c) {
        const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    double best = 1;
    for (int y = text.top(); y <= text.bottom(); ++y) {
        for (int x = text.left(); x <= text.right(); ++x) {
            const double a = luminance(image.pixelColor(x, y));
            const double b = luminance(fill);
            // The contrast ratio puts the lighter colour on top, so it is at least 1; white on
            // black gives 1.05 / 0.05 = 21. The best pixel counts because smoothed glyph edges
            // blend into the fill and would drag an average down.
            best = qMax(best, (qMax(a, b) + 0.05) / (qMin(a, b) + 0.05));
        }
    }
    QVERIFY2(best >= 4.5, qPrintable(QStringLiteral("%1 on %2").arg(best, 0, 'f', 2).arg(fill.name())));
}

void tst_CommonPanel::pageButtonsKeepTheirHighlight()
{
    CommonPanel strip;
    auto *sweep = strip.findChild<LabelButton *>("sweep");
    auto *settings = strip.findChild<LabelButton *>("deviceSettings");
    QSignalSpy sweepClicked(&strip, &CommonPanel::sweepClicked);
    QSignalSpy settingsClicked(&strip, &CommonPanel::deviceSettingsClicked);

    // A checkable button toggles itself on a click, but here the highlight belongs to whoever
    // opens the page. The strip reports the click and puts the button back to its last highlight.
    sweep->click();
    QCOMPARE(sweepClicked.count(), 1);
    QVERIFY(!sweep->isChecked());
    strip.setSweepHighlighted(true);
    // Without that reset this click would uncheck the button while its page is still highlighted.
    sweep->click();
    QVERIFY(sweep->isChecked() && strip.sweepHighlighted());

    strip.setSweepPageHighlighted(true);
    QVERIFY(sweep->property("pageHighlighted").toBool());

    // Starts as true, so the check below fails both when the signal never comes and when it comes
    // before the button was reset.
    bool checkedWhenEmitted = true;
    connect(&strip, &CommonPanel::deviceSettingsClicked, [&] { checkedWhenEmitted = settings->isChecked(); });
    settings->click();
    QCOMPARE(settingsClicked.count(), 1);
    QVERIFY(!checkedWhenEmitted);
    strip.setDeviceSettingsHighlighted(true);
    settings->click();
    QVERIFY(settings->isChecked());
}

void tst_CommonPanel::layoutModes()
{
    CommonPanel strip;
    // The cast is unchecked and relies on the strip's top layout being a grid. Another layout type
    // would make the position queries invalid.
    auto *grid = static_cast<QGridLayout *>(strip.layout());
    QWidget *values = strip.findChild<QWidget *>("valueRowWidget");
    QWidget *buttons = strip.findChild<QWidget *>("buttonRowWidget");
    // Returns row, column, row span and column span, in that order.
    const auto position = [grid](QWidget *row) {
        int r, c, rs, cs;
        grid->getItemPosition(grid->indexOf(row), &r, &c, &rs, &cs);
        return QVector<int>{r, c, rs, cs};
    };
    QCOMPARE(strip.layoutMode(), CommonPanelLayoutMode::SingleRow);
    QCOMPARE(strip.height(), 60);
    QCOMPARE(position(buttons), QVector<int>({0, 1, 1, 1}));
    QCOMPARE(values->sizeHint().width(), 520);
    // The row asks for 520 but accepts any smaller width, so it does not force a minimum width on
    // the window.
    QCOMPARE(values->minimumSizeHint().width(), 0);
    QCOMPARE(strip.findChild<QWidget *>("freq")->maximumWidth(), 210);

    // The mode must also be reported as TwoRows afterwards and not as the raw 2.
    strip.applyLayoutMode(CommonPanelLayoutMode(2)); // any other value: two rows
    QCOMPARE(strip.layoutMode(), CommonPanelLayoutMode::TwoRows);
    QCOMPARE(strip.height(), 125);
    QCOMPARE(position(values), QVector<int>({0, 0, 1, 2}));
    QCOMPARE(position(buttons), QVector<int>({1, 0, 1, 2}));
    // The caps of the single row have to be lifted, or the values would stay 520 wide in a row
    // that spans both columns.
    QCOMPARE(values->maximumWidth(), QWIDGETSIZE_MAX);
    QCOMPARE(strip.findChild<QWidget *>("level")->maximumWidth(), QWIDGETSIZE_MAX);

    // Going back must restore the spans and the width caps as well as the height, since the
    // two-row layout changed them all.
    strip.applyLayoutMode(CommonPanelLayoutMode::SingleRow);
    QCOMPARE(strip.height(), 60);
    QCOMPARE(position(values), QVector<int>({0, 0, 1, 1}));
    QCOMPARE(values->maximumWidth(), 520);
    QCOMPARE(strip.findChild<QWidget *>("rmsPower")->maximumWidth(), 150);
}

// Provides the main function with a QApplication, which the widgets need. The test class is
// defined in a source file, so its generated meta-object code is included after it.
QTEST_MAIN(tst_CommonPanel)
#include "tst_commonpanel.moc"

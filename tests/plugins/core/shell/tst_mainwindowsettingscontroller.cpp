/*
 * Runs the main window's settings controller inside a real MainWindow, with settings stores kept
 * in a temporary folder and one recording business registered as "Rec". The tests call the
 * controller directly or trigger menu actions, then check the shared device profile, the business,
 * the stored keys and the window state. Message boxes and file dialogs are answered by callbacks,
 * and the message box answerers count into m_questions. Questions may arrive from the event loop,
 * so tests wait for the count instead of reading it at once. init() must build settings, services,
 * business and window in that order, and cleanup() takes them down again because much of this
 * state is process-wide.
 */
#include "coreservicesfixture.h"
#include "filesizelimit.h"
#include "recordingbusiness.h"
#include "signalwait.h"

#include <core/actionmanager/actioncontainer.h>
#include <core/actionmanager/actionmanager.h>
#include <core/actionmanager/command.h>
#include <core/businesses/businessmanager.h>
#include <core/devicemanager/commondeviceprofile.h>
#include <core/devicemanager/runtimeprofile.h>
#include <core/devicemanager/sessionwriter.h>
#include <core/shell/fancytabwidget.h>
#include <core/shell/mainwindow.h>
#include <core/shell/mainwindowsettingscontroller.h>
#include <core/sweep/stepsweeppanel.h>

#include <controls/filedialogs.h>
#include <controls/messagedialog.h>
#include <controls/notificationpopup.h>
#include <controls/thememanager.h>
#include <extensionsystem/pluginmanager.h>
#include <processcontrol/programrestart.h>
#include <utils/translator.h>

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QMenu>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>

#include <QJsonObject>
#include <QTest>

#include <memory>

using namespace Core;
using Core::Internal::MainWindow;
using Core::Internal::MainWindowSettingsController;
using Choice = MainWindowSettingsController::StartupChoice;

// Lets the enum travel through QTest::addColumn and QFETCH, which store values as QVariant. It has
// to stand at global scope, ahead of the first use as a column type.
Q_DECLARE_METATYPE(Choice::Entry)

using CoreTest::SwitchedBusiness;

// Qt Test runs the private slots in declaration order and wraps init() and cleanup() around every
// test and every data row, so rows share no members. A slot ending in _data only fills the table
// for the test of the same name.
class tst_SettingsController : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void menusAndTheStyleShortcut();
    void startupChoice_data();
    void startupChoice();
    void applyStartupSettingLoadsTheChosenFile();
    void anUnreadableLastStateIsKeptAsideAndToldOnce();
    void anUncopiableLastStateIsLeftAsItIs();
    void refusedFileChangesNothing_data();
    void refusedFileChangesNothing();
    void openTellsWhyAFileIsRefused();
    void loadedFileIsAppliedWhole();
    void themeStyleSheet_data();
    void themeStyleSheet();
    void restartQuestions_data();
    void restartQuestions();
    void languageInEffectAsksNothing();
    void missingTranslationsAreToldBeforeTheRestart();
    void settingsSavedAreConfirmed();

private:
    QString writeFile(const QString &name, const QByteArray &content);
    // The store init() installed, backed by global.ini in m_dir, so keys set through it reach the
    // controller's own lookups.
    QSettings *global() const { return ExtensionSystem::PluginManager::globalSettings(); }

    // Members are destroyed from the last to the first, so the window would go before the
    // business, the services and the folder, which is also the order cleanup() uses.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<CoreTest::CoreServicesFixture> m_services;
    std::unique_ptr<SwitchedBusiness> m_business;
    std::unique_ptr<MainWindow> m_window;
    // Message boxes answered since init(). A test that expects silence must first let the event
    // loop turn, otherwise 0 proves nothing.
    int m_questions = 0;
    QString m_lastMessage;
};

// Order matters here: the stores exist before the services, and the business is registered before
// the window is built. A failure in the QVERIFY makes Qt Test skip the test function itself.
void tst_SettingsController::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    ExtensionSystem::PluginManager::setSettings(new QSettings(m_dir->filePath("user.ini"), QSettings::IniFormat));
    ExtensionSystem::PluginManager::setGlobalSettings(new QSettings(m_dir->filePath("global.ini"), QSettings::IniFormat));
    m_services = std::make_unique<CoreTest::CoreServicesFixture>();
    m_business = std::make_unique<SwitchedBusiness>(QStringLiteral("Rec"));
    // The allowed range 0 to 10 is what makes a gain of 99 refusable and a gain of 6 acceptable in
    // the files loaded below. The starting value 4.0 is the one a refused file must leave in
    // place.
    m_business->schema = ProfileSchema::of({ProfileField::real(QStringLiteral("gain"), 0, 10)});
    m_business->profile = {{QStringLiteral("gain"), 4.0}};
    BusinessManager::registerBusiness(m_business.get());
    m_window = std::make_unique<MainWindow>();
    QVERIFY(m_window->initialize(QString(), nullptr)); // the global context in force
    m_questions = 0;
    m_lastMessage.clear();
    // The default answer is No, so a restart question goes no further unless a test installs its
    // own answerer. The lambda captures this, which is why cleanup() clears it.
    Controls::MessageDialog::setAnswerer([this](const Controls::MessageDialog &dialog) {
        ++m_questions;
        m_lastMessage = dialog.text();
        return QMessageBox::No;
    });
}

// Undoes init() from the top down. The answerers go first because they can refer to a test's
// locals, and the business is unregistered while its object still exists, since the manager was
// given only a raw pointer.
void tst_SettingsController::cleanup()
{
    Controls::MessageDialog::setAnswerer({});
    Controls::setFileDialogAnswerer({});
    m_window.reset();
    BusinessManager::unregisterBusiness(m_business.get());
    m_business.reset();
    m_services.reset();
    ExtensionSystem::PluginManager::setGlobalSettings(nullptr);
    ExtensionSystem::PluginManager::setSettings(nullptr);
    m_dir.reset();
}

// Writes a file below m_dir and returns its full path, or an empty string if it cannot be opened.
// Parent folders are created, so a name such as "data/wrong.json" works. The QFile closes when the
// function returns, so the content is on disk before the caller uses the path.
QString tst_SettingsController::writeFile(const QString &name, const QByteArray &content)
{
    const QString path = m_dir->filePath(name);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    file.write(content);
    return path;
}

void tst_SettingsController::menusAndTheStyleShortcut()
{
    MainWindowSettingsController *controller = m_window->settingsController();
    // Collects the entry texts in menu order, so the comparisons below fail on a changed order as
    // well as on a missing entry.
    const auto texts = [](const char *menu) {
        QStringList list;
        for (QAction *action : ActionManager::actionContainer(Utils::Id(menu))->menu()->actions())
            list << action->text();
        return list;
    };
    QCOMPARE(texts("Kestrava.Menu.Start"), QStringList({"Default", "User Preset", "Last State"}));
    QCOMPARE(texts("Kestrava.Menu.Theme"), QStringList({"Light", "Dark"}));
    QCOMPARE(texts("Kestrava.Menu.Language"), Utils::Translator::languages());
    QVERIFY(controller->darkAction()->isChecked());
    QVERIFY(controller->defaultAction()->actionGroup()->isExclusive());

    // Ctrl+A applies the current style although no menu offers it.
    Command *applyStyle = ActionManager::command(Utils::Id("Kestrava.Action.ApplyStyle"));
    QVERIFY(applyStyle);
    QCOMPARE(applyStyle->keySequence(), QKeySequence(QStringLiteral("Ctrl+A")));
    for (const char *menu : {"Kestrava.Menu.File", "Kestrava.Menu.System"})
        QVERIFY(!texts(menu).contains(QStringLiteral("Apply Current Style")));
    // The expected sheet follows whichever theme is in effect, so the check does not depend on
    // light or dark.
    const bool light = Controls::ThemeManager::instance()->isLight();
    const QString sheet = MainWindowSettingsController::loadThemeStyleSheet(light);
    QVERIFY(!sheet.isEmpty());
    // Emptied first, so that the sheet found afterwards can only come from the shortcut's action.
    // It is emptied again at the end because qApp outlives this test.
    qApp->setStyleSheet(QString());
    applyStyle->action()->trigger();
    QCOMPARE(qApp->styleSheet(), sheet);
    qApp->setStyleSheet(QString());
}

// The checked entry and the path are decided separately. The stored text picks the entry
// regardless of case, while a true Reboot or a restore request redirects the path to the last
// state. For example, "User" with "TRUE" keeps UserPreset checked but yields the last state's
// path, not /presets/mine.json.
void tst_SettingsController::startupChoice_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("reboot");
    QTest::addColumn<bool>("requested");
    QTest::addColumn<Choice::Entry>("checked");
    QTest::addColumn<QString>("path"); // "last", "user" or empty
    // QString() is a null string, and the test then leaves the key out altogether instead of
    // storing an empty text.
    QTest::newRow("nothing stored") << QString() << QString() << false << Choice::Default << "";
    QTest::newRow("LAST") << "LAST" << "False" << false << Choice::LastState << "last";
    QTest::newRow("user") << "user" << "false" << false << Choice::UserPreset << "user";
    QTest::newRow("User after a restart") << "User" << "TRUE" << false << Choice::UserPreset << "last";
    QTest::newRow("Default after a restart") << "Default" << "True" << false << Choice::Default << "last";
    QTest::newRow("restore requested") << "User" << "False" << true << Choice::UserPreset << "last";
    // Neither text is recognised: "Newest" falls back to Default, and "yes" does not count as a
    // restart, so the path stays empty.
    QTest::newRow("unknown text") << "Newest" << "yes" << false << Choice::Default << "";
}

void tst_SettingsController::startupChoice()
{
    QFETCH(QString, start);
    QFETCH(QString, reboot);
    QFETCH(bool, requested);
    QFETCH(Choice::Entry, checked);
    QFETCH(QString, path);
    // A store of its own, handed to the function directly, so nothing the window wrote to the
    // global store can influence the result.
    QSettings settings(m_dir->filePath("startup.ini"), QSettings::IniFormat);
    if (!start.isNull())
        settings.setValue("APP/StartSetting", start);
    if (!reboot.isNull())
        settings.setValue("APP/Reboot", reboot);
    // Stored for every row, so the rows expecting an empty path or the last state also show that a
    // preset path is ignored unless it is the one to load.
    settings.setValue("APP/Path", "/presets/mine.json");
    const Choice choice = MainWindowSettingsController::startupChoice(&settings, requested);
    QCOMPARE(choice.checked, checked);
    // Turns the row's placeholder into a real path. The last state's path is asked for at run
    // time, so the table names it only as "last".
    QCOMPARE(choice.path, path == "last"   ? Internal::defaultRuntimeProfilePath()
                          : path == "user" ? QStringLiteral("/presets/mine.json")
                                           : QString());
}

// Goes through three starts in one window: an ordinary one with a preset, one following a restart,
// and an ordinary one again. The centre frequency 2.5e9 marks the preset as loaded.
void tst_SettingsController::applyStartupSettingLoadsTheChosenFile()
{
    MainWindowSettingsController *controller = m_window->settingsController();
    const QString preset = writeFile("preset.json", R"({"formatVersion": 4, "common": {"Center": 2.5e9}})");
    global()->setValue("APP/StartSetting", "User");
    global()->setValue("APP/Path", preset);
    controller->applyStartupSetting();
    QVERIFY(controller->userPresetAction()->isChecked());
    QCOMPARE(Internal::CommonDeviceProfile::center(), 2.5e9);

    // After a restart the last state comes back instead of the preset, with the
    // preset still the checked entry; the one-shot restore request is used up.
    Internal::CommonDeviceProfile::instance()->resetToDefault();
    const double before = Internal::CommonDeviceProfile::center();
    // These two keys are what answering Yes to a restart question leaves behind, as
    // restartQuestions() checks.
    global()->setValue("APP/PendingRestart", true);
    global()->setValue("APP/Reboot", "True");
    Internal::requestStartupRuntimeProfileRestore();
    // Moves the check mark away from the preset entry, so the next check shows that
    // applyStartupSetting() set it again.
    controller->defaultAction()->setChecked(true);
    controller->applyStartupSetting();
    QVERIFY(controller->userPresetAction()->isChecked());
    // Should the default centre itself be 2.5e9, the value could not tell the preset from the
    // defaults, so the check then passes regardless.
    QVERIFY(Internal::CommonDeviceProfile::center() != 2.5e9 || before == 2.5e9);
    QVERIFY(!Internal::startupRuntimeProfileRestoreRequested());

    // That start was the restart asked for: an exit that asks nothing afterwards is an
    // ordinary one, and the next start follows "Power On State" again.
    QVERIFY(!global()->contains("APP/PendingRestart"));
    QCOMPARE(global()->value("APP/Reboot").toString(), QStringLiteral("False"));
    m_window->setShowExitDialog(false);
    m_window->show();
    m_window->close();
    QCOMPARE(global()->value("APP/Reboot").toString(), QStringLiteral("False"));
    // Clears the 2.5e9 that might still be in the profile, so that the value compared below must
    // come from loading the preset again.
    Internal::CommonDeviceProfile::instance()->resetToDefault();
    controller->applyStartupSetting();
    QCOMPARE(Internal::CommonDeviceProfile::center(), 2.5e9);
}

// "Last State" with a last state that cannot be read: the defaults are used, the file is
// copied aside (numbered beside an earlier copy) before the exit writes the new state over
// it, and that is told once.
void tst_SettingsController::anUnreadableLastStateIsKeptAsideAndToldOnce()
{
    const QString path = Internal::defaultRuntimeProfilePath();
    const QString earlier = path + QStringLiteral(".unreadable");
    // Runs on every way out, including the early return of a failed QVERIFY. It waits for session
    // writes first, because one still under way could create the file again after its removal.
    const auto removeFiles = qScopeGuard([path, earlier] {
        Internal::waitForSessionWrites();
        for (const QString &file : {path, earlier, earlier + QStringLiteral(".2")})
            QFile::remove(file);
    });
    // The closing braces are missing, so the text does not parse although a centre of 3e9 can be
    // read in it. That value must not reach the profile.
    const QByteArray unreadable = R"({"common": {"Center": 3e9)";
    // The plain ".unreadable" name is taken beforehand, so the new copy has to become
    // ".unreadable.2" and the earlier one must survive.
    for (const auto &[file, content] : {std::pair<QString, QByteArray>{path, unreadable},
                                        std::pair<QString, QByteArray>{earlier, "an earlier one"}}) {
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(content);
    }
    global()->setValue("APP/StartSetting", "Last");
    m_window->settingsController()->applyStartupSetting();
    QVERIFY(Internal::CommonDeviceProfile::center() != 3e9);
    // The message box comes later, from the event loop, so the count is polled for up to ten
    // seconds.
    QTRY_COMPARE_WITH_TIMEOUT(m_questions, 1, 10000);
    QVERIFY2(m_lastMessage.contains(QDir::toNativeSeparators(earlier + QStringLiteral(".2"))), qPrintable(m_lastMessage));

    // Without the exit question, close() goes straight through to writing the new last state over
    // the unreadable file.
    m_window->setShowExitDialog(false);
    m_window->show();
    m_window->close();
    Internal::waitForSessionWrites();
    const auto read = [](const QString &file) {
        QFile in(file);
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    };
    QCOMPARE(read(earlier + QStringLiteral(".2")), unreadable);
    QCOMPARE(read(earlier), QByteArray("an earlier one"));
    QJsonObject saved;
    // The path now holds a readable profile, so the exit did replace the old content, and the
    // count of 1 below shows that it raised no second message.
    QVERIFY(Internal::readRuntimeProfileFile(path, &saved));
    QCOMPARE(m_questions, 1);
}

// The same where no copy can be made (the disk is full): the file is left as it is, told,
// and the exit does not write over it; once a copy can be made, it is made first.
void tst_SettingsController::anUncopiableLastStateIsLeftAsItIs()
{
    const QString path = Internal::defaultRuntimeProfilePath();
    const QString copy = path + QStringLiteral(".unreadable");
    const auto removeFiles = qScopeGuard([path, copy] {
        Internal::waitForSessionWrites();
        QFile::remove(path);
        QFile::remove(copy);
    });
    // Larger than any file the process writes meanwhile: no copy of it can be made.
    const QByteArray unreadable(64 * 1024, 'x');
    {
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(unreadable);
    }
    // Waits for pending session writes before reading, so a late write cannot slip past the
    // comparison.
    const auto read = [](const QString &file) {
        Internal::waitForSessionWrites();
        QFile in(file);
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    };
    global()->setValue("APP/StartSetting", "Last");
    {
        // Holds until the end of this block. The oversized file had to be written before it, and
        // the save after the block works without it.
        CoreTest::FileSizeLimit full(16 * 1024);
        m_window->settingsController()->applyStartupSetting();
        Internal::waitForSessionWrites();
        QTRY_COMPARE_WITH_TIMEOUT(m_questions, 1, 10000);
        QVERIFY2(m_lastMessage.contains(QStringLiteral("left as it is")), qPrintable(m_lastMessage));
        // Asks for the same kind of write while no copy is possible. The 65536 bytes must still be
        // there afterwards.
        m_window->settingsController()->saveSettingsFileLater(path, {});
        QCOMPARE(read(path), unreadable);
    }
    // The failed attempt must not leave a partial copy behind, as that could later pass for the
    // real one.
    QVERIFY(!QFile::exists(copy));
    m_window->settingsController()->saveSettingsFileLater(path, {});
    QCOMPARE(read(copy), unreadable);
    QJsonObject saved;
    QVERIFY(Internal::readRuntimeProfileFile(path, &saved));
}

// Most rows pair a valid centre of 3e9 with a fault elsewhere, so applying the file piece by piece
// would show up as a moved centre. The keys "bussiness" and "activedBussiness" are spelled as in
// the files the controller reads, so the spelling here has to match.
void tst_SettingsController::refusedFileChangesNothing_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("not JSON") << QByteArray(R"({"common": {"Center": 3e9)");
    QTest::newRow("not an object") << QByteArray("[1, 2]");
    QTest::newRow("common is a list") << QByteArray(R"({"common": [1]})");
    QTest::newRow("number as text") << QByteArray(R"({"common": {"Center": "3e9"}})");
    QTest::newRow("switch as text") << QByteArray(R"({"common": {"Center": 3e9, "RF": "on"}})");
    QTest::newRow("business is a number") << QByteArray(R"({"common": {"Center": 3e9}, "bussiness": {"Rec": 5}})");
    // The structure is right and only the value is wrong: 99 lies outside the 0 to 10 of the
    // schema set in init().
    QTest::newRow("business refuses its value")
        << QByteArray(R"({"common": {"Center": 3e9}, "bussiness": {"Rec": {"gain": 99}}})");
    QTest::newRow("sweep flag as text") << QByteArray(R"({"common": {"Center": 3e9}, "sweep": {"enabled": "yes"}})");
    QTest::newRow("active business as number") << QByteArray(R"({"common": {"Center": 3e9}, "activedBussiness": 1})");
}

void tst_SettingsController::refusedFileChangesNothing()
{
    QFETCH(QByteArray, content);
    MainWindowSettingsController *controller = m_window->settingsController();
    // Puts the profile at 7e8 first, so "unchanged" is checked against a value that neither the
    // bad files nor a reset would be expected to give.
    QVERIFY(controller->loadSettingsFile(writeFile("good.json", R"({"common": {"Center": 7e8}})")));
    // Counted after the good file, and the callback is installed after it too, so only effects of
    // the refused file are measured.
    const int profileWrites = m_business->setProfileCount;
    int loaded = 0;
    controller->setSettingsLoadedCallback([&loaded] { ++loaded; });

    QString error;
    QVERIFY(!controller->loadSettingsFile(writeFile("bad.json", content), &error));
    QVERIFY(!error.isEmpty());
    QCOMPARE(Internal::CommonDeviceProfile::center(), 7e8);
    // An unchanged count means the business was not even handed a profile, which is stricter than
    // finding the old gain again.
    QCOMPARE(m_business->setProfileCount, profileWrites);
    QCOMPARE(m_business->profile.value("gain").toDouble(), 4.0);
    QCOMPARE(loaded, 0);
    // Pipeline updates are suspended while a file is applied, so a refusal must not leave them
    // that way.
    QVERIFY(!m_window->pipelineUpdatesSuspended());
}

void tst_SettingsController::openTellsWhyAFileIsRefused()
{
    const QString path = writeFile("data/wrong.json", R"({"common": {"Center": true}})");
    // Keeps what the controller asked of the file dialog, so the caption and filter can be checked
    // after the trigger.
    Controls::FileDialogRequest asked;
    Controls::setFileDialogAnswerer([&](const Controls::FileDialogRequest &request) {
        asked = request;
        return path;
    });
    ActionManager::command(Utils::Id("Kestrava.Action.Open"))->action()->trigger();
    QCOMPARE(asked.caption, QStringLiteral("Open Settings"));
    QCOMPARE(asked.filter, QStringLiteral("Json File(*.json)"));
    QTRY_COMPARE(m_questions, 1);
    // The message must name the offending key, here "Center", which holds true where a number
    // belongs.
    QVERIFY2(m_lastMessage.contains(QStringLiteral("Center")), qPrintable(m_lastMessage));

    // Cancelled: nothing loaded, nothing said.
    Controls::setFileDialogAnswerer([](const Controls::FileDialogRequest &) { return QString(); });
    ActionManager::command(Utils::Id("Kestrava.Action.Open"))->action()->trigger();
    QVERIFY(TestSupport::waitForTurn()); // where a message box would have been answered
    QCOMPARE(m_questions, 1);
}

void tst_SettingsController::loadedFileIsAppliedWhole()
{
    MainWindowSettingsController *controller = m_window->settingsController();
    int loaded = 0;
    bool suspendedWhileApplied = false;
    // Samples the window at the moment the business changes state, which is the only time the
    // suspension can be seen from outside.
    connect(m_business.get(), &IBusiness::activedStateChanged, m_window.get(),
            [&] { suspendedWhileApplied = m_window->pipelineUpdatesSuspended(); });
    controller->setSettingsLoadedCallback([&loaded] { ++loaded; });
    const QString path = writeFile("whole.json", R"({"formatVersion": 4,
        "common": {"Center": 2e9, "Mod": true},
        "bussiness": {"Rec": {"gain": 6}},
        "activedBussiness": "Rec",
        "currentWidgetBusiness": "Freq Level Sweep"})");
    QString error;
    QVERIFY2(controller->loadSettingsFile(path, &error), qPrintable(error));
    QCOMPARE(Internal::CommonDeviceProfile::center(), 2e9);
    QCOMPARE(m_business->profile.value("gain").toDouble(), 6.0);
    QVERIFY(m_business->isActive());
    QVERIFY(suspendedWhileApplied);
    // One notification for the whole file, although it sets common values, a business profile, the
    // active business and the current page.
    QCOMPARE(loaded, 1);
    QVERIFY(m_window->businessTabs()->isCurrentStandalonePage(m_window->sweepPanel()));
    QCOMPARE(m_window->windowTitle(), QStringLiteral("Freq Level Sweep"));

    // What Save writes is read back the same.
    const QString saved = m_dir->filePath("saved.json");
    // The file is read straight back without waiting for session writes, so this save has to be
    // finished when it returns, unlike saveSettingsFileLater().
    QVERIFY(controller->saveSettingsFile(saved));
    QJsonObject profile;
    QVERIFY(Internal::readRuntimeProfileFile(saved, &profile));
    QCOMPARE(profile.value("activedBussiness").toString(), QStringLiteral("Rec"));
    QCOMPARE(profile.value("currentWidgetBusiness").toString(), QStringLiteral("Freq Level Sweep"));
    QVERIFY(Internal::checkRuntimeProfile(profile));
    // Stops the business while the locals captured by the connected lambda still exist, since this
    // change can call it once more.
    m_business->setActive(false);
}

// The result is the base sheet for the theme, then a newline and the brand's sheet of the same
// file name if there is one: "A" and "B" give "A\nB". The brand "official" gets no override even
// when a file for it exists, and without a base file the result is empty whatever the brand holds.
void tst_SettingsController::themeStyleSheet_data()
{
    QTest::addColumn<bool>("light");
    QTest::addColumn<QString>("brand");
    QTest::addColumn<QStringList>("files"); // name=content
    QTest::addColumn<QString>("sheet");
    QTest::newRow("official") << false << "official"
                              << QStringList{"theme.css=A", "branding/official/theme.css=X"} << "A";
    QTest::newRow("brand override") << false << "acme"
                                    << QStringList{"theme.css=A", "branding/acme/theme.css=B"} << "A\nB";
    QTest::newRow("light brand override")
        << true << "acme" << QStringList{"theme.css=A", "theme_light.css=L", "branding/acme/theme_light.css=M"}
        << "L\nM";
    // The brand offers only a dark sheet, which must not be mixed into the light theme.
    QTest::newRow("brand without override") << true << "acme"
                                            << QStringList{"theme_light.css=L", "branding/acme/theme.css=B"} << "L";
    QTest::newRow("no base file") << true << "acme" << QStringList{"branding/acme/theme_light.css=M"} << "";
}

void tst_SettingsController::themeStyleSheet()
{
    QFETCH(bool, light);
    QFETCH(QString, brand);
    QFETCH(QStringList, files);
    QFETCH(QString, sheet);
    QTemporaryDir folder;
    for (const QString &file : files) {
        // Everything before the first '=' is the name and the rest is the content, so
        // "branding/acme/theme.css=B" writes "B" into that nested file.
        const QString name = file.section('=', 0, 0);
        QDir().mkpath(QFileInfo(folder.filePath(name)).absolutePath());
        QFile out(folder.filePath(name));
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(file.section('=', 1).toUtf8());
    }
    QCOMPARE(MainWindowSettingsController::themeStyleSheet(light, folder.path(), brand), sheet);
}

void tst_SettingsController::restartQuestions_data()
{
    QTest::addColumn<QString>("question");
    QTest::addColumn<bool>("yes");
    QTest::newRow("theme, No") << "theme" << false;
    QTest::newRow("theme, Yes") << "theme" << true;
    QTest::newRow("language, No") << "language" << false;
    QTest::newRow("display type, No") << "display" << false;
}

// Takes three triggers through the same question and checks both outcomes. On Yes the choice and
// the restart marks are stored and the business is stopped. On No the menus return to what is in
// effect.
void tst_SettingsController::restartQuestions()
{
    QFETCH(QString, question);
    QFETCH(bool, yes);
    Controls::MessageDialog::setAnswerer([&](const Controls::MessageDialog &) {
        ++m_questions;
        return yes ? QMessageBox::Yes : QMessageBox::No;
    });
    MainWindowSettingsController *controller = m_window->settingsController();
    // Starts from light in both the manager and the menu, because choosing the theme already in
    // effect would ask nothing.
    Controls::ThemeManager::instance()->setTheme(Controls::ThemeManager::Light);
    controller->lightAction()->setChecked(true);
    // An active business and a switched-off exit question are starting values that the two answers
    // must change differently: Yes stops the business, No turns the exit question back on.
    m_business->setActive(true);
    m_window->setShowExitDialog(false);
    QAction display(QStringLiteral("Portrait"));

    if (question == "theme") {
        controller->darkAction()->trigger();
    } else if (question == "language") {
        QAction *other = controller->languageGroup()->actions().last();
        // Guards the precondition: if the last entry were the current language, no question would
        // come and the wait below would fail without a clear reason.
        QVERIFY(other->text() != Utils::Translator::instance()->currentLanguage());
        other->trigger();
    } else {
        controller->onDisplayTypeChanged(&display);
    }
    QTRY_COMPARE(m_questions, 1);

    // Only a Yes asks the host to run the program again.
    QCOMPARE(ProcessControl::restartRequested(), yes);
    // The request is process-wide, so it is withdrawn before the next row compares it with its own
    // answer.
    ProcessControl::cancelRestartRequest();
    global()->sync();
    if (yes) {
        QCOMPARE(global()->value("APP/Theme").toString(), QStringLiteral("Dark"));
        QCOMPARE(global()->value("APP/PendingRestart").toBool(), true);
        QCOMPARE(global()->value("APP/Reboot").toString(), QStringLiteral("True"));
        QVERIFY(!m_window->showExitDialog());
        QVERIFY(!m_business->isActive());
        return;
    }
    // Declined: only the display type stays stored, and exiting asks again.
    QStringList keys = global()->allKeys();
    // This key may be present for reasons unrelated to the question, and removeOne() does nothing
    // when it is absent. After that, a declined theme or language must leave no key at all.
    keys.removeOne(QStringLiteral("APP/StartupRuntimeProfileRestore"));
    QCOMPARE(keys, question == "display" ? QStringList{"APP/DisplayType"} : QStringList{});
    QVERIFY(m_window->showExitDialog());
    QVERIFY(m_business->isActive());
    QVERIFY(controller->lightAction()->isChecked());
    const QString current = Utils::Translator::instance()->currentLanguage();
    for (QAction *action : controller->languageGroup()->actions())
        QCOMPARE(action->isChecked(), action->text() == current);
    m_business->setActive(false);
}

// Covers choices that change nothing: the current language in capitals, no action at all, and
// "dark" in lower case while dark is in effect. The comparisons therefore have to ignore case.
void tst_SettingsController::languageInEffectAsksNothing()
{
    MainWindowSettingsController *controller = m_window->settingsController();
    QAction same(Utils::Translator::instance()->currentLanguage().toUpper());
    controller->languageChanged(&same);
    controller->languageChanged(nullptr);
    Controls::ThemeManager::instance()->setTheme(Controls::ThemeManager::Dark);
    QAction dark(QStringLiteral("dark"));
    controller->onThemeActionTriggered(&dark);
    // Gives a question the chance to appear, as it would come from the event loop and not from the
    // calls above.
    QVERIFY(TestSupport::waitForTurn());
    QCOMPARE(m_questions, 0);
}

// The shipped table holds the other language; without it the question says the texts
// would stay English, before anything restarts.
void tst_SettingsController::missingTranslationsAreToldBeforeTheRestart()
{
    MainWindowSettingsController *controller = m_window->settingsController();
    QAction *other = controller->languageGroup()->actions().last();
    QVERIFY(other->text() != Utils::Translator::instance()->currentLanguage());
    const QString table = Utils::Translator::tablePath();
    QVERIFY2(QFile::exists(table), qPrintable(table));
    const QString question = QStringLiteral("The language change needs to be restarted before it takes effect.");

    // init() answers No, so the language in effect stays the same and the same action can ask a
    // second time below.
    controller->languageChanged(other);
    QTRY_COMPARE(m_questions, 1);
    QCOMPARE(m_lastMessage, question);

    const QString aside = table + QStringLiteral(".aside");
    // This moves the real table the translator uses, not a copy in m_dir, so it has to be put back
    // within this test.
    QVERIFY(QFile::rename(table, aside));
    controller->languageChanged(other);
    QTRY_COMPARE(m_questions, 2);
    // Restored before the text is compared, so a mismatch there still leaves the table in its
    // place.
    QVERIFY(QFile::rename(aside, table));
    QCOMPARE(m_lastMessage, QStringLiteral("%1 is missing; the texts stay English.\n%2")
                                .arg(QDir::toNativeSeparators(table), question));
    QVERIFY(!ProcessControl::restartRequested());
}

// Takes the route of the Save action, with the file dialog answered by a fixed path, so the notice
// can be compared with a known name.
void tst_SettingsController::settingsSavedAreConfirmed()
{
    const QString path = m_dir->filePath(QStringLiteral("saved.json"));
    Controls::setFileDialogAnswerer([&](const Controls::FileDialogRequest &) { return path; });
    m_window->settingsController()->saveSettings();
    QVERIFY(QFile::exists(path));
    // As the screenshot and Save IQ Data are confirmed: a notice naming the file.
    auto *notice = m_window->findChild<Controls::NotificationPopup *>();
    // findChild() searches the window's whole object tree and gives null if no popup belongs to
    // it, so this must hold before the title and text are read.
    QVERIFY(notice);
    QCOMPARE(notice->title(), QStringLiteral("Settings Saved"));
    QCOMPARE(notice->text(), QDir::toNativeSeparators(path));
}

QTEST_MAIN(tst_SettingsController)
#include "tst_mainwindowsettingscontroller.moc"

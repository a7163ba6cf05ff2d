/*
 * Saves and restores the main window's settings as runtime profile files and drives the menus for
 * power-on state, language and theme. Widgets and actions come first: loading a file needs the
 * tabs from setHostWidgets, and the start-up tick needs the actions from registerActions. Loads
 * pass through applyProfile, while saves capture a profile and write it at once or on the session
 * writer's queue. Language, theme and display type changes ask for a restart; flags in the global
 * settings tell the next start to bring the last state back. A start file that could not be read
 * is shared with the queued writes, so that none replaces it before a copy exists.
 */
#include "mainwindowsettingscontroller.h"

#include "../actionmanager/actioncontainer.h"
#include "../actionmanager/actionmanager.h"
#include "../actionmanager/command.h"
#include "../businesses/businessmanager.h"
#include "../businesses/ibusiness.h"
#include "../sweep/stepsweeppanel.h"
#include "appflags.h"
#include "fancytabwidget.h"
#include "mainwindow.h"
#include "../devicemanager/devicemanager.h"
#include "../devicemanager/sessionwriter.h"

#include <controls/filedialogs.h>
#include <controls/messagedialog.h>
#include <controls/thememanager.h>
#include <extensionsystem/pluginmanager.h>
#include <processcontrol/programrestart.h>
#include <utils/fileutils.h>
#include <utils/translator.h>

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QMenu>
#include <QSettings>
#include <QStyle>

#ifndef KESTRAVA_BRAND
// Used only when the build defines no brand; with "official", brandingThemeOverridePath looks for
// no override sheet.
#define KESTRAVA_BRAND "official"
#endif

namespace Core {
namespace Internal {

namespace {

const char kStartSettingKey[] = "APP/StartSetting";
const char kPathKey[] = "APP/Path";
const char kThemeSettingsKey[] = "APP/Theme";
const char kLanguageKey[] = "APP/Language";
const char kDisplayTypeKey[] = "APP/DisplayType";
const char kSweepSettingsPageTitle[] = "Freq Level Sweep";
const char kDataFolder[] = "../data/";

// Case is ignored, so a stored "last" or "LAST" counts as "Last" and "true" as "True".
bool sameText(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

QSettings *globalSettings()
{
    return ExtensionSystem::PluginManager::globalSettings();
}

QString configurationFolder()
{
    return Utils::FileUtils::configurationPath();
}

// The file's whole text; false when it cannot be opened.
bool readText(const QString &path, QString *text)
{
    QFile file(path);
    // Text mode turns CRLF line ends into plain newlines. On failure the caller's text stays as it
    // was.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    *text = QString::fromUtf8(file.readAll());
    return true;
}

// The parent owns the action; the group only adds it to its set, so in an exclusive group ticking
// one action unticks the others.
QAction *addCheckableAction(QActionGroup *group, const QString &text, QObject *parent)
{
    auto *action = new QAction(text, parent);
    action->setCheckable(true);
    group->addAction(action);
    return action;
}

Command *registerCommand(QAction *action, const char *id)
{
    return ActionManager::registerAction(action, Utils::Id(id), Context(kGlobalContext));
}

// A sub-menu showing the group's actions; nothing without the action manager.
void addSubMenu(ActionContainer *parent, const char *id, const char *group, const QString &title,
                const QList<QAction *> &actions)
{
    // Without a parent container the sub-menu is still created and filled, just not attached
    // anywhere.
    ActionContainer *menu = ActionManager::createMenu(Utils::Id(id));
    if (!menu)
        return;
    if (parent)
        parent->addMenu(menu, Utils::Id(group));
    menu->menu()->setTitle(title);
    // The actions go straight into the QMenu on the next line instead of through addCommand, so
    // the container must not hide the menu for having no commands of its own.
    menu->setEmptyMenuPolicy(ActionContainer::AlwaysShow);
    menu->menu()->addActions(actions);
}

} // namespace

// Names the start file that could neither be read nor copied aside; an empty path means no file is
// held back. The controller and the queued jobs share it through a shared_ptr, so a job that runs
// after the controller is gone still has a valid object.
struct MainWindowSettingsController::UnkeptStartFile
{
    QMutex mutex;
    QString path;
};

MainWindowSettingsController::MainWindowSettingsController(MainWindow *window, QObject *parent)
    : QObject(parent)
    , m_window(window)
    , m_unkeptStartFile(std::make_shared<UnkeptStartFile>())
{
}

MainWindowSettingsController::~MainWindowSettingsController() = default;

// Until the tabs are set, loadSettingsFile and restoreDeviceRuntimeProfile return false, and the
// business getters fall back on BusinessManager.
void MainWindowSettingsController::setHostWidgets(FancyTabWidget *tabs, Sweep::StepSweepPanel *sweepPanel)
{
    m_tabs = tabs;
    m_sweepPanel = sweepPanel;
}

// Runs after a successful loadSettingsFile only. A refused file does not call it, and neither does
// restoreDeviceRuntimeProfile.
void MainWindowSettingsController::setSettingsLoadedCallback(const std::function<void()> &callback)
{
    m_settingsLoaded = callback;
}

// Has to run before applyStartupSetting and initializeTheme, which tick the actions created here
// and pass over those that are still null. Either menu container may be missing: the actions exist
// all the same and only their place in the menu is lost.
void MainWindowSettingsController::registerActions()
{
    ActionContainer *file = ActionManager::actionContainer(Utils::Id("Kestrava.Menu.File"));
    ActionContainer *system = ActionManager::actionContainer(Utils::Id("Kestrava.Menu.System"));

    auto *open = new QAction(tr("Open"), this);
    open->setMenuRole(QAction::NoRole);
    Command *openCommand = registerCommand(open, "Kestrava.Action.Open");
    auto *save = new QAction(tr("Save"), this);
    save->setMenuRole(QAction::NoRole);
    Command *saveCommand = registerCommand(save, "Kestrava.Action.Save");
    if (file) {
        file->addCommand(openCommand, Utils::Id("Kestrava.MenuBar.File.Group.Open"));
        file->addCommand(saveCommand, Utils::Id("Kestrava.MenuBar.File.Group.Save"));
    }
    connect(open, &QAction::triggered, this, &MainWindowSettingsController::restoreSettings);
    connect(save, &QAction::triggered, this, &MainWindowSettingsController::saveSettings);

    auto *startGroup = new QActionGroup(this);
    startGroup->setExclusive(true);
    // None of the three is ticked yet; applyStartupSetting does that once the stored choice has
    // been read.
    m_defaultAction = addCheckableAction(startGroup, tr("Default"), this);
    m_userPresetAction = addCheckableAction(startGroup, tr("User Preset"), this);
    m_lastStateAction = addCheckableAction(startGroup, tr("Last State"), this);
    addSubMenu(file, "Kestrava.Menu.Start", "Kestrava.MenuBar.File.Group.Start", tr("Power On State"),
               startGroup->actions());
    connect(m_defaultAction, &QAction::triggered, this, &MainWindowSettingsController::onDefaultSetting);
    connect(m_userPresetAction, &QAction::triggered, this, &MainWindowSettingsController::onUserSetting);
    connect(m_lastStateAction, &QAction::triggered, this, &MainWindowSettingsController::onLastSetting);

    m_languageGroup = new QActionGroup(this);
    m_languageGroup->setExclusive(true);
    const QString current = Utils::Translator::instance()->currentLanguage();
    const QStringList languages = Utils::Translator::languages();
    for (const QString &name : languages)
        addCheckableAction(m_languageGroup, name, this)->setChecked(name == current);
    addSubMenu(system, "Kestrava.Menu.Language", "Kestrava.MenuBar.System.Group.Language", tr("Language"),
               m_languageGroup->actions());
    // QActionGroup::triggered comes from a user's choice, not from setChecked. That is why ticking
    // an action from code, as checkLanguageInEffect does, raises no restart question.
    connect(m_languageGroup, &QActionGroup::triggered, this, &MainWindowSettingsController::languageChanged);

    auto *themeGroup = new QActionGroup(this);
    themeGroup->setExclusive(true);
    m_lightAction = addCheckableAction(themeGroup, tr("Light"), this);
    m_darkAction = addCheckableAction(themeGroup, tr("Dark"), this);
    // A provisional tick, which initializeTheme replaces with the theme really in effect.
    m_darkAction->setChecked(true);
    addSubMenu(system, "Kestrava.Menu.Theme", "Kestrava.MenuBar.System.Group.Theme", tr("Theme"),
               themeGroup->actions());
    connect(themeGroup, &QActionGroup::triggered, this, &MainWindowSettingsController::onThemeActionTriggered);

    // A shortcut only: no menu shows it.
    auto *applyStyle = new QAction(tr("Apply Current Style"), this);
    applyStyle->setMenuRole(QAction::NoRole);
    Command *applyStyleCommand = registerCommand(applyStyle, "Kestrava.Action.ApplyStyle");
    if (applyStyleCommand)
        applyStyleCommand->setDefaultKeySequence(QKeySequence(tr("Ctrl+A")));
    connect(applyStyle, &QAction::triggered, this, &MainWindowSettingsController::applyCurrentStyle);
}

// Gives two independent answers: which menu entry to tick and which file to load. With "User"
// stored and the reboot flag "True", the entry is User Preset but the path is the default runtime
// profile. With "Default" and no restart or restore request the path stays empty and nothing is
// loaded. Null settings count as Default, and then only a restore request gives a path.
MainWindowSettingsController::StartupChoice MainWindowSettingsController::startupChoice(QSettings *global,
                                                                                        bool restoreRequested)
{
    StartupChoice choice;
    const QString start =
        global ? global->value(QLatin1String(kStartSettingKey), QStringLiteral("Default")).toString() : QString();
    const bool last = sameText(start, QStringLiteral("Last"));
    const bool user = sameText(start, QStringLiteral("User"));
    // The tick follows the stored setting alone, so a restart that brings back the last state does
    // not look like a changed preference.
    choice.checked = last ? StartupChoice::LastState : user ? StartupChoice::UserPreset : StartupChoice::Default;
    // A restore request is tested before the user's file and so wins over it.
    if (restoreRequested || last)
        choice.path = defaultRuntimeProfilePath();
    else if (user && global)
        choice.path = global->value(QLatin1String(kPathKey)).toString();
    // After a restart the last state always comes back.
    if (global && sameText(global->value(QLatin1String(kRebootKey), QStringLiteral("False")).toString(),
                           QStringLiteral("True")))
        choice.path = defaultRuntimeProfilePath();
    return choice;
}

void MainWindowSettingsController::applyStartupSetting()
{
    // Read once at the top, because the request is cleared further down and both the choice and
    // the clearing depend on it.
    const bool restoreRequested = startupRuntimeProfileRestoreRequested();
    const StartupChoice choice = startupChoice(globalSettings(), restoreRequested);
    QAction *checked = choice.checked == StartupChoice::LastState    ? m_lastStateAction
                       : choice.checked == StartupChoice::UserPreset ? m_userPresetAction
                                                                     : m_defaultAction;
    if (checked)
        checked->setChecked(true);
    if (!choice.path.isEmpty()) {
        QString error;
        // A file not there yet is no fault: the first exit writes it.
        if (!loadSettingsFile(choice.path, &error) && !error.isEmpty() && QFileInfo::exists(choice.path)) {
            qWarning().noquote() << "Start-up settings not loaded from" << choice.path + QLatin1Char(':') << error;
            // QFileInfo compares the files rather than the spelling of their paths. The last state
            // is the file an exit would overwrite, so it is copied aside first; a user's preset
            // only gets a warning.
            if (QFileInfo(choice.path) == QFileInfo(defaultRuntimeProfilePath()))
                keepUnreadableStartFile(choice.path, error);
            else
                warn(tr("The settings file %1 was not loaded: %2").arg(QDir::toNativeSeparators(choice.path), error));
        }
    }
    // Cleared after the load attempt whether or not it worked, so a file that fails is not forced
    // on the next start as well.
    if (restoreRequested)
        clearStartupRuntimeProfileRestoreRequest();
    // This start is the restart that was asked for: from here on an exit is an
    // ordinary one, and the next start follows "Power On State" again.
    if (QSettings *global = globalSettings(); global && global->contains(QLatin1String(kPendingRestartKey))) {
        global->remove(QLatin1String(kPendingRestartKey));
        global->sync();
    }
    // If this flag stayed "True", startupChoice would load the last state at each start, whatever
    // the menu says.
    writeAppTextFlag(kRebootKey, false);
}

void MainWindowSettingsController::keepUnreadableStartFile(const QString &path, const QString &error)
{
    // On the session writer, before any write of the exit, which comes after it there.
    queueSessionWrite([path, error, unkept = m_unkeptStartFile] {
        const QString copy = Utils::FileUtils::keepCopy(path, QStringLiteral(".unreadable"));
        const QString shown = QDir::toNativeSeparators(path);
        QString text;
        if (copy.isEmpty()) {
            // Marking the path makes saveSettingsFileLater try the copy once more before it writes
            // there. With a successful copy nothing is marked, and the exit may overwrite the
            // file.
            QMutexLocker locker(&unkept->mutex);
            unkept->path = path;
            text = tr("The last state in %1 could not be read (%2): the defaults are used. The file could not be "
                      "copied aside, so it is left as it is and the state is not saved to it.")
                       .arg(shown, error);
        } else {
            text = tr("The last state in %1 could not be read (%2): the defaults are used, and the file is kept as %3.")
                       .arg(shown, error, QDir::toNativeSeparators(copy));
        }
        DeviceManager::postMessage(MessageLevel::Warning, tr("Last State"), text);
    });
}

// Changes only what the next start does; the running state stays as it is. A path stored earlier
// for "User" is kept but not read while "Default" is set.
void MainWindowSettingsController::onDefaultSetting()
{
    if (QSettings *global = globalSettings())
        global->setValue(QLatin1String(kStartSettingKey), QStringLiteral("Default"));
}

void MainWindowSettingsController::onLastSetting()
{
    if (QSettings *global = globalSettings())
        global->setValue(QLatin1String(kStartSettingKey), QStringLiteral("Last"));
}

void MainWindowSettingsController::onUserSetting()
{
    // The chosen file is neither loaded nor checked here. applyStartupSetting reads it at the next
    // start and warns then if it cannot be used.
    const QString folder = Utils::mkdirs(QLatin1String(kDataFolder));
    const QString path = Controls::getOpenPath(folder, false, tr("Open Settings"), QStringLiteral("Json file(*.json)"),
                                               m_window);
    if (path.isEmpty())
        return;
    if (QSettings *global = globalSettings()) {
        // Both keys are written together, after a file was picked, so cancelling the dialog leaves
        // the previous choice and its path in place.
        global->setValue(QLatin1String(kStartSettingKey), QStringLiteral("User"));
        global->setValue(QLatin1String(kPathKey), path);
    }
}

void MainWindowSettingsController::restoreSettings()
{
    const QString folder = Utils::mkdirs(QLatin1String(kDataFolder));
    const QString path = Controls::getOpenPath(folder, false, tr("Open Settings"), tr("Json File(*.json)"), m_window);
    if (path.isEmpty())
        return;
    QString error;
    // A false result with an empty error means there was no reason to show, for instance when the
    // tabs are not set, and no message appears.
    if (!loadSettingsFile(path, &error) && !error.isEmpty())
        warn(tr("The settings file %1 was not loaded: %2").arg(QDir::toNativeSeparators(path), error));
}

void MainWindowSettingsController::warn(const QString &text)
{
    auto *message = new Controls::MessageDialog(m_window);
    // The dialog is created with new and deletes itself when closed, so nobody has to keep the
    // pointer. The window is its parent and removes it if it is still open at the end.
    message->setAttribute(Qt::WA_DeleteOnClose);
    message->showMessage(text, KV::Warning, QMessageBox::Ok, {});
}

void MainWindowSettingsController::saveSettings()
{
    const QString folder = Utils::mkdirs(QLatin1String(kDataFolder));
    // The suggested name carries the time down to the second, so two saves in a row do not propose
    // the same file.
    const QString name =
        QStringLiteral("Settings_") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss"));
    const QString path =
        Controls::getSaveFilePath(folder, name, tr("Save Settings"), tr("Json File(*.json)"), m_window);
    if (path.isEmpty())
        return;
    QString error;
    if (saveSettingsFile(path, &error))
        m_window->showNotification(tr("Settings Saved"), QDir::toNativeSeparators(path));
    else if (!error.isEmpty())
        warn(tr("The settings were not saved to %1: %2").arg(QDir::toNativeSeparators(path), error));
}

IBusiness *MainWindowSettingsController::selectedBusiness() const
{
    if (m_tabs)
        return m_tabs->selectedBusiness();
    // Without a business list the active business stands for its selection.
    return BusinessManager::hasEntryHost() ? BusinessManager::selectedEntryBusiness()
                                           : BusinessManager::activedBusiness();
}

// The page on show and the selected business are asked for separately and can differ, for example
// while the sweep page is open. captureDeviceRuntimeProfile records both.
IBusiness *MainWindowSettingsController::currentPageBusiness() const
{
    return m_tabs ? m_tabs->currentWidgetBusiness() : BusinessManager::currentEntryBusiness();
}

bool MainWindowSettingsController::sweepPageShown() const
{
    // The sweep panel is a standalone page with no business behind it, so it needs its own test.
    return m_tabs && m_sweepPanel && m_tabs->isCurrentStandalonePage(m_sweepPanel);
}

QJsonObject MainWindowSettingsController::captureDeviceRuntimeProfile(const RuntimeProfileDeviceContext &context) const
{
    return captureRuntimeProfile(m_sweepPanel, selectedBusiness(), currentPageBusiness(), sweepPageShown(), context);
}

bool MainWindowSettingsController::saveSettingsFile(const QString &savePath, QString *error)
{
    if (error)
        error->clear();
    const QJsonObject profile = captureDeviceRuntimeProfile(RuntimeProfileDeviceContext());
    // An empty profile means there was nothing to capture. The error stays cleared, so
    // saveSettings shows neither a success note nor a warning.
    if (profile.isEmpty())
        return false;
    return writeRuntimeProfileFile(savePath, profile, error);
}

void MainWindowSettingsController::saveSettingsFileLater(const QString &savePath,
                                                         std::function<void(const QString &)> failed)
{
    // The state is captured now, in the caller's thread, and only the file work is queued. Later
    // changes, or widgets destroyed during the exit, therefore do not affect what is written. With
    // an empty profile no job is queued and the callback is not called.
    const QJsonObject profile = captureDeviceRuntimeProfile(RuntimeProfileDeviceContext());
    if (profile.isEmpty())
        return;
    queueSessionWrite([savePath, profile, failed, unkept = m_unkeptStartFile] {
        QString error;
        {
            // The lock covers the check and the copy attempt and ends before the profile is
            // written. Only the file marked by keepUnreadableStartFile is affected; a save to
            // another path goes straight on.
            QMutexLocker locker(&unkept->mutex);
            if (!unkept->path.isEmpty() && QFileInfo(unkept->path) == QFileInfo(savePath)) {
                // This second try decides the case: with a copy made, the mark is cleared and this
                // write and later ones go ahead; without one, the error stops the write below and
                // the unread file survives.
                if (Utils::FileUtils::keepCopy(savePath, QStringLiteral(".unreadable")).isEmpty())
                    error = tr("It could not be read at start nor copied aside, so it is left as it is.");
                else
                    unkept->path.clear();
            }
        }
        if (error.isEmpty())
            writeRuntimeProfileFile(savePath, profile, &error);
        // The callback runs inside the queued job, not in the caller of saveSettingsFileLater, so
        // it must not count on the caller's thread.
        if (!error.isEmpty() && failed)
            failed(error);
    });
}

bool MainWindowSettingsController::loadSettingsFile(const QString &loadPath, QString *error)
{
    if (error)
        error->clear();
    // Returns false with the error already cleared, so callers can tell "not ready" from a file
    // that was read and refused.
    if (loadPath.isEmpty() || !m_window || !m_tabs)
        return false;
    QJsonObject profile;
    QString reason;
    // Everything is judged before anything changes: a refused file leaves the state as it was.
    if (!readRuntimeProfileFile(loadPath, &profile, &reason) || !checkRuntimeProfile(profile, &reason)) {
        // Also drops a MOD state still waiting from an earlier load, which would otherwise be
        // applied to a business later on.
        m_window->setPendingRestoredModState(false, false, QString());
        if (error)
            *error = reason;
        return false;
    }
    bool applied = false;
    // The lambda writes to a local variable by reference and the result is read on the next line,
    // so it has to run before the call returns.
    m_window->runWithoutPipelineUpdates([&] { applied = applyProfile(profile, true); });
    if (!applied) {
        m_window->setPendingRestoredModState(false, false, QString());
        return false;
    }
    if (m_settingsLoaded)
        m_settingsLoaded();
    return true;
}

// For a profile already in memory. Unlike loadSettingsFile it does not call checkRuntimeProfile,
// hold back pipeline updates or run the loaded callback, so a caller that needs these must see to
// them itself.
bool MainWindowSettingsController::restoreDeviceRuntimeProfile(const QJsonObject &profile, bool applyGnss)
{
    if (!m_window || !m_tabs)
        return false;
    return applyProfile(profile, applyGnss);
}

bool MainWindowSettingsController::applyProfile(const QJsonObject &profile, bool applyGnss)
{
    // The MOD state waits until its business is the selected one.
    const QJsonObject common = profile.value(QStringLiteral("common")).toObject();
    // A profile without "Mod" leaves the business name empty and sets no pending state. With "Mod"
    // true and "activedBussiness" naming a business, the window gets (true, true, name); with no
    // name given, the first value is false. The key's spelling is part of the file format and must
    // stay.
    const bool present = common.contains(QStringLiteral("Mod"));
    const bool modOn = common.value(QStringLiteral("Mod")).toVariant().toBool();
    const QString business = present ? profile.value(QStringLiteral("activedBussiness")).toString() : QString();
    // Set before the restore, so that it is already in place when restoreRuntimeProfile changes
    // the active business; a failed restore takes it back.
    m_window->setPendingRestoredModState(present && !business.isEmpty(), modOn, business);
    if (!restoreRuntimeProfile(profile, m_sweepPanel, loadHandlers(), applyGnss)) {
        m_window->setPendingRestoredModState(false, false, QString());
        return false;
    }
    return true;
}

RuntimeProfileLoadHandlers MainWindowSettingsController::loadHandlers() const
{
    RuntimeProfileLoadHandlers handlers;
    handlers.activeBusiness = [] { return BusinessManager::activedBusiness(); };
    // Without an entry host there is no list that could hide a business, so each one counts as
    // selectable.
    handlers.isBusinessSelectable = [](IBusiness *business) {
        return !BusinessManager::hasEntryHost() || BusinessManager::isEntryBusinessVisible(business);
    };
    handlers.setBusinessActive = [](IBusiness *business, bool active) {
        // The business and its entry in the list are changed together, so that the selection shown
        // matches the active state.
        business->setActive(active);
        BusinessManager::setEntryBusinessSelected(business, active);
    };
    handlers.showBusinessPage = [](IBusiness *business) { BusinessManager::setCurrentEntryBusiness(business); };
    // The handlers hold guarded pointers instead of the controller. If a widget is destroyed while
    // they are still around, the pointer turns null and the handler does nothing.
    QPointer<FancyTabWidget> tabs = m_tabs;
    QPointer<Sweep::StepSweepPanel> sweep = m_sweepPanel;
    QPointer<MainWindow> window = m_window;
    handlers.showSweepPage = [tabs, sweep, window] {
        if (!tabs || !sweep)
            return;
        tabs->setCurrentStandalonePage(sweep);
        if (window)
            window->setWindowTitle(QString::fromLatin1(kSweepSettingsPageTitle));
    };
    handlers.showDefaultPage = [tabs] {
        if (tabs)
            tabs->setCurrentWidgetToFirstVisibleBusiness();
    };
    return handlers;
}

// Shared by the language, theme and display type changes. The menu has already ticked the new
// entry when the question appears, so onDecline is where a caller puts the old tick back.
void MainWindowSettingsController::askForRestart(const QString &question, int messageType,
                                                 const std::function<void()> &onYes,
                                                 const std::function<void()> &onDecline)
{
    auto *message = new Controls::MessageDialog(m_window);
    message->setAttribute(Qt::WA_DeleteOnClose);
    // The answer can arrive after the controller is gone. The callers' lambdas capture a raw this,
    // so neither may run before the check of self.
    QPointer<MainWindowSettingsController> self = this;
    message->showMessage(question, KV::EMsgType(messageType), QMessageBox::Yes | QMessageBox::No,
                         [self, onYes, onDecline](QMessageBox::StandardButton button) {
                             if (!self)
                                 return;
                             if (button == QMessageBox::Yes) {
                                 onYes();
                                 return;
                             }
                             // Each answer other than Yes ends up here and leaves the exit dialog
                             // switched on, so an ordinary close asks again.
                             if (self->m_window)
                                 self->m_window->setShowExitDialog(true);
                             onDecline();
                         });
}

void MainWindowSettingsController::languageChanged(QAction *action)
{
    if (!action)
        return;
    const QString text = action->text();
    // Choosing the language already in use triggers the action too, and needs no restart.
    if (sameText(text, Utils::Translator::instance()->currentLanguage()))
        return;
    // Told now rather than after the restart, when the texts would simply stay English.
    QString question = tr("The language change needs to be restarted before it takes effect.");
    QString reason;
    const bool offered = Utils::Translator::tableOffers(Utils::Translator::tablePath(), text, &reason);
    if (!offered)
        question = tr("%1; the texts stay English.").arg(reason) + QLatin1Char('\n') + question;
    askForRestart(
        question, offered ? KV::Information : KV::Warning,
        [this, text] {
            if (QSettings *global = globalSettings()) {
                global->setValue(QLatin1String(kLanguageKey), Utils::Translator::settingValueForLanguage(text));
                // Written out before the restart, because the new process reads the language from
                // the stored settings.
                global->sync();
            }
            requestRestart();
        },
        [this] { checkLanguageInEffect(); });
}

void MainWindowSettingsController::checkLanguageInEffect()
{
    if (!m_languageGroup)
        return;
    const QString current = Utils::Translator::instance()->currentLanguage();
    const QList<QAction *> actions = m_languageGroup->actions();
    // The group is exclusive, so ticking the language in use also unticks the one that was
    // declined.
    for (QAction *action : actions) {
        if (action->text() == current)
            action->setChecked(true);
    }
}

void MainWindowSettingsController::onThemeActionTriggered(QAction *action)
{
    if (!action)
        return;
    // The menu shows the theme names translated.
    const Controls::ThemeManager *themes = Controls::ThemeManager::instance();
    // Compares with both the theme's own name and its translated one, since the action's text is
    // the translated form. With the dark theme active in a translated interface, it is the second
    // test that matches.
    if (sameText(action->text(), themes->currentThemeString())
            || sameText(action->text(), themes->isDark() ? tr("Dark") : tr("Light")))
        return;
    const bool dark = action->text() == tr("Dark");
    askForRestart(
        tr("The theme change needs to be restarted before it takes effect."), KV::Information,
        [this, dark] {
            if (QSettings *global = globalSettings()) {
                // The stored word is the untranslated one, so it still reads correctly after a
                // change of language.
                global->setValue(QLatin1String(kThemeSettingsKey), dark ? QStringLiteral("Dark") : QStringLiteral("Light"));
                global->sync();
            }
            requestRestart();
        },
        [this] { checkThemeInEffect(); });
}

void MainWindowSettingsController::checkThemeInEffect()
{
    // The theme manager still holds the running theme at this point, because accepting the change
    // only writes the setting for the next start.
    const bool dark = Controls::ThemeManager::instance()->currentTheme() == Controls::ThemeManager::Dark;
    if (QAction *action = dark ? m_darkAction : m_lightAction)
        action->setChecked(true);
}

void MainWindowSettingsController::onDisplayTypeChanged(QAction *action)
{
    QSettings *global = globalSettings();
    if (!action || (global && sameText(action->text(), global->value(QLatin1String(kDisplayTypeKey)).toString())))
        return;
    if (global)
        global->setValue(QLatin1String(kDisplayTypeKey), action->text());
    askForRestart(
        tr("The display mode change needs to be restarted before it takes effect."), KV::Question,
        [this] { requestRestart(); }, [] {});
}

// The order matters. The exit dialog is switched off and the flags are stored before the windows
// close, so the close does not stop to ask and the next start finds the flags. The reboot flag
// makes startupChoice pick the last state, and applyStartupSetting removes both marks again.
void MainWindowSettingsController::requestRestart()
{
    if (!m_window)
        return;
    m_window->setShowExitDialog(false);
    if (IBusiness *active = BusinessManager::activedBusiness())
        active->setActive(false);
    if (QSettings *global = globalSettings()) {
        global->setValue(QLatin1String(kPendingRestartKey), true);
        global->setValue(QLatin1String(kRebootKey), QStringLiteral("True"));
        global->sync();
    }
    // The host runs the program again once this close has ended the event loop.
    ProcessControl::requestRestart();
    QApplication::closeAllWindows();
}

void MainWindowSettingsController::initializeTheme()
{
    const bool dark = Controls::ThemeManager::instance()->currentTheme() == Controls::ThemeManager::Dark;
    if (!m_lightAction || !m_darkAction)
        return;
    m_darkAction->setChecked(dark);
    m_lightAction->setChecked(!dark);
    // Ticking the actions does not apply anything by itself; this call loads the sheet and tells
    // the widgets. It goes past onThemeActionTriggered, so no restart question appears.
    onThemeChanged(dark ? m_darkAction : m_lightAction);
}

void MainWindowSettingsController::onThemeChanged(QAction *action)
{
    if (!action)
        return;
    const bool light = action->text() == tr("Light");
    if (!light && action->text() != tr("Dark"))
        return;
    const QString sheet = loadThemeStyleSheet(light);
    // An unreadable base sheet ends the change here, before the theme manager or the stored
    // setting is touched.
    if (sheet.isEmpty())
        return;
    // Already in effect since the window was built: repolishing everything again would
    // only cost time.
    if (qApp->styleSheet() != sheet)
        qApp->setStyleSheet(sheet);
    Controls::ThemeManager *theme = Controls::ThemeManager::instance();
    const int value = light ? Controls::ThemeManager::Light : Controls::ThemeManager::Dark;
    // Compared before setTheme, since afterwards the two would be equal. With Dark active and Dark
    // requested it is false, and the signal is sent by hand below.
    const bool changes = theme->currentTheme() != value;
    theme->setTheme(value);
    // Widgets reload their icons on it, also when the theme stays.
    if (!changes)
        emit theme->themeChanged(theme->currentTheme());
    refreshAllWidgets(m_window);
    const QString stored = light ? QStringLiteral("Light") : QStringLiteral("Dark");
    QSettings *global = globalSettings();
    // Written only when the stored name differs, which spares a sync at each start with an
    // unchanged theme.
    if (global && !sameText(global->value(QLatin1String(kThemeSettingsKey)).toString(), stored)) {
        global->setValue(QLatin1String(kThemeSettingsKey), stored);
        global->sync();
    }
}

// Reads the sheets from disk again and applies them even when the text is the same, so an edited
// file shows without a restart. It keeps the theme, sends no themeChanged and stores nothing.
void MainWindowSettingsController::applyCurrentStyle()
{
    const bool light = Controls::ThemeManager::instance()->currentTheme() == Controls::ThemeManager::Light;
    const QString sheet = loadThemeStyleSheet(light);
    if (sheet.isEmpty())
        return;
    qApp->setStyleSheet(sheet);
    refreshAllWidgets(m_window);
    qDebug() << "Applied current style for theme:" << (light ? "Light" : "Dark");
}

void MainWindowSettingsController::refreshAllWidgets(QWidget *widget)
{
    if (!widget)
        return;
    // Unpolish followed by polish makes the style work out its rules for the widget anew; update
    // alone would repaint with the old ones.
    const auto refresh = [](QWidget *w) {
        w->style()->unpolish(w);
        w->style()->polish(w);
        w->update();
    };
    refresh(widget);
    const QList<QWidget *> children = widget->findChildren<QWidget *>();
    for (QWidget *child : children) {
        // Hidden children are skipped to save time, and so are children whose parent is hidden, as
        // isVisible is false for them too.
        if (child->isVisible())
            refresh(child);
    }
    widget->repaint();
}

QString MainWindowSettingsController::brandName()
{
    const QString brand = QStringLiteral(KESTRAVA_BRAND);
    // A build may define the brand as an empty text, which then counts as "official".
    return brand.isEmpty() ? QStringLiteral("official") : brand;
}

QString MainWindowSettingsController::brandingThemeOverridePath(bool light, const QString &configurationFolder,
                                                                const QString &brand)
{
    // Only another brand can have an override. With folder /cfg, brand "demo" and the light theme,
    // the path is /cfg/branding/demo/theme_light.css; if no such file exists the result is empty
    // and the base sheet stands alone.
    if (brand.isEmpty() || brand == QLatin1String("official"))
        return {};
    const QString path =
        QDir(configurationFolder)
            .absoluteFilePath(QStringLiteral("branding/%1/%2").arg(brand, light ? QStringLiteral("theme_light.css")
                                                                                : QStringLiteral("theme.css")));
    return QFile::exists(path) ? path : QString();
}

QString MainWindowSettingsController::themeStyleSheet(bool light, const QString &configurationFolder,
                                                      const QString &brand)
{
    const QString base = QDir(configurationFolder)
                             .absoluteFilePath(light ? QStringLiteral("theme_light.css") : QStringLiteral("theme.css"));
    QString sheet;
    // The base sheet is required: without it the result is empty and callers keep the style they
    // have. An override that cannot be read only costs the branding.
    if (!readText(base, &sheet)) {
        qDebug() << "Failed to open theme file:" << base;
        return {};
    }
    const QString overridePath = brandingThemeOverridePath(light, configurationFolder, brand);
    if (overridePath.isEmpty())
        return sheet;
    QString branding;
    if (!readText(overridePath, &branding)) {
        qDebug() << "Failed to open branding theme override file:" << overridePath;
        return sheet;
    }
    // The override comes last because, between rules of equal specificity, a style sheet lets the
    // later one win. The newline keeps the two texts apart when the base does not end with one.
    return sheet + QLatin1Char('\n') + branding;
}

QString MainWindowSettingsController::loadThemeStyleSheet(bool light)
{
    return themeStyleSheet(light, configurationFolder(), brandName());
}

} // namespace Internal
} // namespace Core

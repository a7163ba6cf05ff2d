#pragma once

#include "../core_global.h"
#include "../devicemanager/runtimeprofile.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

QT_BEGIN_NAMESPACE
class QAction;
class QActionGroup;
class QSettings;
class QWidget;
QT_END_NAMESPACE

namespace Sweep {
class StepSweepPanel;
}

namespace Core {
namespace Internal {

class FancyTabWidget;
class MainWindow;

// What the user changes about the application as a whole: the settings files (the
// whole control state as a runtime profile), the power-on state, language and
// theme with their restart questions, and the application style sheet.
class CORE_EXPORT MainWindowSettingsController : public QObject
{
    Q_OBJECT

public:
    // The entry of the "Power On State" menu and the file a start loads.
    struct StartupChoice
    {
        enum Entry { Default, UserPreset, LastState };
        Entry checked = Default;
        QString path; // empty: nothing is loaded
    };

    explicit MainWindowSettingsController(MainWindow *window, QObject *parent = nullptr);
    ~MainWindowSettingsController() override;

    // The business list with its pages and the step-sweep page; either may be null.
    void setHostWidgets(FancyTabWidget *tabs, Sweep::StepSweepPanel *sweepPanel);
    // Runs after a settings file was loaded successfully.
    void setSettingsLoadedCallback(const std::function<void()> &callback);
    // The File and System menu entries; the containers must exist.
    void registerActions();
    // At start, in this order: the theme in effect, then the power-on state.
    void initializeTheme();
    void applyStartupSetting();

    QJsonObject captureDeviceRuntimeProfile(const RuntimeProfileDeviceContext &context) const;
    // False without the window or the business list.
    bool restoreDeviceRuntimeProfile(const QJsonObject &profile, bool applyGnss);

    // Stores the restart keys and closes every window without asking.
    void requestRestart();

    // The choice at start from the "APP" keys; the restore request is device
    // management's one-shot request to bring the last state back.
    static StartupChoice startupChoice(QSettings *global, bool restoreRequested);

    // The style sheet of a theme: the base file of the configuration folder, then
    // the brand's override when it has one. Empty when the base file cannot be read.
    static QString themeStyleSheet(bool light, const QString &configurationFolder, const QString &brand);
    // The brand's override file, empty for the official build or when it has none.
    static QString brandingThemeOverridePath(bool light, const QString &configurationFolder, const QString &brand);
    // The brand this program was built for.
    static QString brandName();
    // The style sheet of a theme as this program finds it.
    static QString loadThemeStyleSheet(bool light);

    QAction *defaultAction() const { return m_defaultAction; }
    QAction *lastStateAction() const { return m_lastStateAction; }
    QAction *userPresetAction() const { return m_userPresetAction; }
    QAction *lightAction() const { return m_lightAction; }
    QAction *darkAction() const { return m_darkAction; }
    QActionGroup *languageGroup() const { return m_languageGroup; }

    // saveSettingsFile with the state taken now and the file written by the session writer
    // (sessionwriter.h), which passes a failure to `failed`.
    void saveSettingsFileLater(const QString &savePath, std::function<void(const QString &error)> failed);

public slots:
    void saveSettings();
    void restoreSettings();
    // Writes the runtime profile to the file without asking, replacing it atomically.
    // False with an empty error when there is nothing to save (no core services).
    bool saveSettingsFile(const QString &savePath, QString *error = nullptr);
    // Reads and applies a runtime-profile file. A file that cannot be read, is no
    // JSON or holds values of the wrong type changes nothing and gives the reason.
    bool loadSettingsFile(const QString &loadPath, QString *error = nullptr);
    void languageChanged(QAction *action);
    void onThemeChanged(QAction *action);
    void onThemeActionTriggered(QAction *action);
    void applyCurrentStyle();
    void refreshAllWidgets(QWidget *widget);
    void onDefaultSetting();
    void onLastSetting();
    void onUserSetting();
    void onDisplayTypeChanged(QAction *action);

private:
    RuntimeProfileLoadHandlers loadHandlers() const;
    // A message the user closes; the file operations' failures.
    void warn(const QString &text);
    bool applyProfile(const QJsonObject &profile, bool applyGnss);
    void askForRestart(const QString &question, int messageType, const std::function<void()> &onYes,
                       const std::function<void()> &onDecline);
    void checkThemeInEffect();
    void checkLanguageInEffect();
    IBusiness *selectedBusiness() const;
    IBusiness *currentPageBusiness() const;
    bool sweepPageShown() const;
    // The start file the exit writes over could not be read: copied aside before that, and told.
    void keepUnreadableStartFile(const QString &path, const QString &error);

    QPointer<MainWindow> m_window;
    QPointer<FancyTabWidget> m_tabs;
    QPointer<Sweep::StepSweepPanel> m_sweepPanel;
    std::function<void()> m_settingsLoaded;
    QAction *m_defaultAction = nullptr;
    QAction *m_lastStateAction = nullptr;
    QAction *m_userPresetAction = nullptr;
    QAction *m_lightAction = nullptr;
    QAction *m_darkAction = nullptr;
    QActionGroup *m_languageGroup = nullptr;
    // Set by the session writer: a start file that could not be read nor copied aside, the
    // only one of what the user had; it is not written over until a copy is made.
    struct UnkeptStartFile;
    const std::shared_ptr<UnkeptStartFile> m_unkeptStartFile;
};

} // namespace Internal
} // namespace Core

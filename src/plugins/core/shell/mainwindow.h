#pragma once

#include "../core_global.h"
#include "../devicemanager/idevice.h"

#include <QElapsedTimer>
#include <QMainWindow>
#include <QPointer>

#include <functional>
#include <memory>

QT_BEGIN_NAMESPACE
class QAction;
class QActionGroup;
class QFrame;
class QPushButton;
class QStatusBar;
QT_END_NAMESPACE

class BrightnessSettingDialog;
class DeviceSettingPanel;
class GpioDialog;
class LockWidget;
class PreferenceDialog;
class ReleaseNotesDialog;

namespace Controls {
class MessageDialog;
class NotificationPopup;
}

namespace Sweep {
class StepSweepPanel;
}

namespace Utils {
class AutoBrightness;
}

namespace Core {

class AboutDialog;
class DeviceInfoWidget;
class IBusiness;

namespace Internal {

class CommonPanel;
class DeviceRuntimeProfileCoordinator;
class FancyTabWidget;
class MainWindowChromeWin;
class MainWindowDeviceController;
class MainWindowSettingsController;
class MinibarHelperController;
class RemoteMinibarService;
class SequenceEditorController;
class TitleBar;

// The single application window. The pieces it hosts are built by their own
// parts; a piece that is missing (null) makes the steps that need it skip.
class CORE_EXPORT MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    // An error for the user: into the exit question while it is open; after the exit's Yes
    // into the after-exit box only; else into the error box still open, or a new one.
    // True: told.
    Q_INVOKABLE bool tellError(const QString &text);

    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // The window, or null before it is built and after it is destroyed.
    static MainWindow *instance();

    // Restores the saved layout; arguments are the plugin's, passed on unread.
    bool initialize(const QString &arguments, QString *errorString);

    // The portable host's battery gauge lives in the status bar's device widget.
    void setOmxBatteryVisible(bool visible);
    // Hides the Device menu's entry in the menu bar.
    void hideDeviceMenu();
    // The status bar's device information; null without the device controller.
    DeviceInfoWidget *deviceInfoWidget() const;
    // The dialogs are made on first use.
    AboutDialog *aboutDialog();

    // Bulk changes (device switch, loaded profile, preset) hold TX pipeline
    // updates back. Levels nest; each begin is paired with one end, and a
    // surplus end is ignored.
    void beginPipelineUpdateSuspension();
    void endPipelineUpdateSuspension(bool refresh);
    void runWithoutPipelineUpdates(const std::function<void()> &change);
    bool pipelineUpdatesSuspended() const { return m_suspended; }

    // False while the selected output mode plays back and cannot follow a swept carrier.
    bool sweepAvailableForCurrentSelection() const;
    // A MOD state read from a runtime profile, applied once `business` is the selected
    // one (any selected mode with a baseband when the name is empty).
    void setPendingRestoredModState(bool valid, bool modOn, const QString &business);

    CommonPanel *commonPanel() const { return m_commonPanel; }
    Sweep::StepSweepPanel *sweepPanel() const;
    Sweep::StepSweepPanel *stepSweepPanel() const { return sweepPanel(); }
    DeviceSettingPanel *deviceSettingPanel() const { return m_deviceSettingPanel; }
    LockWidget *lockWidget() const { return m_lockWidget; }
    PreferenceDialog *preferenceDialog();
    GpioDialog *gpioDialog();
    // The System menu's "GPIO" entry; null while the current device offers no pins.
    QAction *gpioAction() const { return m_gpioAction; }
    SequenceEditorController *sequenceEditorController() const { return m_sequenceEditorController; }
    TitleBar *titleBar() const { return m_titleBar; }
    MainWindowSettingsController *settingsController() const { return m_settingsController; }
    // Every user device choice goes through it.
    DeviceRuntimeProfileCoordinator *deviceRuntimeProfileCoordinator() const { return m_profileCoordinator; }
    MainWindowDeviceController *deviceController() const { return m_deviceController; }
    // Null unless the dimming is offered by the host.
    Utils::AutoBrightness *autoBrightness() const { return m_autoBrightness; }
    bool autoBrightnessEnabled() const;
    // The post-update notes shown at start; null when none were asked for.
    ReleaseNotesDialog *releaseNotesDialog() const;
    // The open "exit?" question, or null.
    Controls::MessageDialog *exitQuestion() const;
    // The open question knows whether the instrument answers: its check came back, or
    // none was needed.
    bool exitQuestionChecked() const;

    // Shortly after the window shows, until its frame is known, it is brought back into
    // the work area at each move or resize.
    bool settlingIntoTheScreen() const
    {
        return m_fitAfterShowPending || (m_frameSettling.isValid() && m_frameSettling.elapsed() <= kFrameSettlingMs);
    }

    // Whether closing asks first; a confirmed exit and a restart switch it off.
    bool showExitDialog() const { return m_showExitDialog; }
    void setShowExitDialog(bool show) { m_showExitDialog = show; }

    void showSweepPage();
    void showDeviceSettingPage();
    // The backlight dialog, shown when it is not yet; the preference dialog asks for it.
    void showBrightnessSettingDialog();
    BrightnessSettingDialog *brightnessDialog();
    // Hides the window behind the minibar helper; a failure is logged.
    void requestShowRemoteMiniBar();
    MinibarHelperController *minibarController() const { return m_minibarController; }
    RemoteMinibarService *minibarService() const { return m_minibarService; }
    FancyTabWidget *businessTabs() const { return m_businessTabs; }
    // Which page button of the common panel shows its page as the current one.
    bool sweepPageHighlighted() const { return m_sweepPageHighlighted; }
    bool deviceSettingPageHighlighted() const { return m_deviceSettingPageHighlighted; }

    // Saves the whole window as "../images/yyyyMMdd_HHmmss.png" and tells the user
    // where. Returns the file's path, empty when nothing was saved.
    QString captureWindowScreenshot();
    Controls::NotificationPopup *screenshotNotification() const { return m_screenshotNotification; }
    // A short notice below the control strip (the screenshot's, a saved file's); the
    // popup is the one screenshotNotification() returns.
    void showNotification(const QString &title, const QString &text);

    // The notes shown after an update: the file's text, or a sentence saying that
    // it could not be read.
    static QString postUpdateReleaseNotes(const QString &path);
    // "APP/AutoBrightnessTimeoutSec" as milliseconds: 1..2147483 s, else 20 minutes.
    static int autoBrightnessTimeoutMs(const QVariant &seconds);

    // How long the first show waits while other instances of the application run.
    static constexpr int kStartupGateDelayMs = 1200;

public slots:
    // Queued by the plugin once every plugin is initialised: shows the window.
    void extensionsInitialized();
    // Shows the about dialog without modality.
    void showAboutDialog();

signals:
    // After every update of what the selected output mode allows.
    void sweepAvailabilityChanged();

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    bool nativeEvent(const QByteArray &eventType, void *message, long *result) override;

private slots:
    void onInitializationDone();
    // The business list's signals (the widget attached as the business manager's entry host).
    void selectBusiness2Work();
    void onSelectedBusinessChanged(Core::IBusiness *business);
    void onBusinessEnabledByUser(Core::IBusiness *business);
    void onBusinessDisabledByUser(Core::IBusiness *business);
    void preset();

private:
    void registerDefaultContainers();
    void registerDefaultActions();
    QWidget *createOutputModeWidget();
    void connectSingleAndContinue();
    void onSingleClicked();
    void onContinueClicked();
    void updateEthQuickSwitchButtons();
    void onEthQuickSwitchClicked(QPushButton *button);
    void connectBusinessList();
    void connectSweepPanel();
    void updateSweepAndBusinessAvailability();
    void applyPendingRestoredModStateIfPossible();
    void onSweepEnabledChanged(bool enabled);
    void onSweepArgsChanged();
    void onDeviceConfigurationDone(const Core::IDevice::Profile &profile, const QString &error);
    void onDeviceOpenStateChanged(bool open);
    // The strip's UNLEVEL badge from the current device.
    void updateUnlevelBadge();
    void onCurrentBusinessChanged(Core::IBusiness *current, Core::IBusiness *previous);
    void updateWindowTitleForAppliedPipeline();
    bool sweepPageIsCurrent() const;
    void createAutoBrightness();
    void createDialogs();
    void showPreferenceDialog();
    void refreshPreferenceDialogState();
    void ensureGpioAction();
    void removeGpioAction();
    void refreshGpioDialogState();
    void applyGpioState(int pin, bool on);
    // Hands the selected business tab's business to the TX session.
    void syncTxSessionState();
    // byUser: the user asked for it (a click), else a change the program made.
    void refreshTxSession(bool byUser = true);
    // The sweep's and businesses' availability worked out again, then the TX session refreshed.
    void followBusinessChange(bool byUser);
    void evaluateStartupDeviceGate();
    void completeExtensionsInitialization();
    void onCurrentWidgetBusinessChanged(Core::IBusiness *business);
    bool isCurrentPage(QWidget *page) const;
    void setPageHighlights(bool sweepPage, bool deviceSettingPage);
    void scheduleResponsiveUiUpdate();
    void fitIntoAvailableScreen();
    void fitWhileTheFrameSettles();
    QSize minimumWindowSize() const;
    // The work area of the screen the window is on.
    QRect workArea() const;
    void updateResponsiveUi();
    QPoint screenshotNotificationPos() const;
    // The close sequence: layout, runtime profile and device profile saved...
    void saveSessionState();
    // ...then the helpers stopped and the output quietened.
    void switchOutputOffFirst();
    void finishExit();
    void askExit();
    void tellExitOffMissed();
    // Once the files of the exit are written: what was not saved told in one box, then the end.
    void tellUnsavedThenEnd();
    void endHost();
    // The exit question, with a warning where the output may be on and the instrument did
    // not answer or refused to switch it off.
    QString exitQuestionText() const;
    void refreshExitQuestion();
    // The after-exit box's text, from the exit's off as the instrument answered it, or the
    // output account.
    QString afterExitText() const;
    void refreshAfterExitBox();
    void onApplicationAboutToQuit();

    SequenceEditorController *m_sequenceEditorController = nullptr;
    MainWindowSettingsController *m_settingsController = nullptr;
    MainWindowDeviceController *m_deviceController = nullptr;
    DeviceRuntimeProfileCoordinator *m_profileCoordinator = nullptr;
    MinibarHelperController *m_minibarController = nullptr;
    RemoteMinibarService *m_minibarService = nullptr;
    MainWindowChromeWin *m_chrome = nullptr;
    CommonPanel *m_commonPanel = nullptr;
    FancyTabWidget *m_businessTabs = nullptr;
    QPointer<Sweep::StepSweepPanel> m_sweepPanel;
    DeviceSettingPanel *m_deviceSettingPanel = nullptr;
    TitleBar *m_titleBar = nullptr;
    QStatusBar *m_statusBar = nullptr;
    Controls::NotificationPopup *m_screenshotNotification = nullptr;
    QPushButton *m_ethQuickA = nullptr;
    QPushButton *m_ethQuickB = nullptr;
    QFrame *m_toolSeparator = nullptr;
    QString m_ethQuickDeviceA;
    QString m_ethQuickDeviceB;
    QActionGroup *m_triggerModeGroup = nullptr;
    bool m_suspended = false;
    int m_suspensionDepth = 0;
    QMetaObject::Connection m_providerConnection;
    QList<QMetaObject::Connection> m_businessListConnections;
    bool m_pendingModValid = false;
    bool m_pendingModOn = false;
    QString m_pendingModBusiness;
    PreferenceDialog *m_preferenceDialog = nullptr;
    GpioDialog *m_gpioDialog = nullptr;
    BrightnessSettingDialog *m_brightnessDialog = nullptr;
    AboutDialog *m_aboutDialog = nullptr;
    Utils::AutoBrightness *m_autoBrightness = nullptr;
    LockWidget *m_lockWidget = nullptr;
    QAction *m_gpioAction = nullptr;
    int m_gpioPinCount = 0;
    quint16 m_gpioBits = 0;
    bool m_sweepPageHighlighted = false;
    bool m_deviceSettingPageHighlighted = false;
    bool m_showExitDialog = true;
    bool m_responsiveUpdatePending = false;
    bool m_restoreMaximizedOnShow = false;
    bool m_fitOnShow = false;
    // Runs from the show that fits the window until its frame is known.
    QElapsedTimer m_frameSettling;
    bool m_fitAfterShowPending = false;
    static constexpr int kFrameSettlingMs = 1000;
    QPointer<ReleaseNotesDialog> m_releaseNotesDialog;
    QPointer<Controls::MessageDialog> m_exitQuestion;
    // While the question is open: the instrument did not answer, as its check at the click
    // and the polls after it found it.
    bool m_exitInstrumentSilent = false;
    QStringList m_exitTold; // told while the question is open, then after Yes
    QPointer<Controls::MessageDialog> m_afterExitBox;
    QPointer<Controls::MessageDialog> m_errorBox; // the error box open, which later errors join
    bool m_exitCheckDone = false;
    // The check's status query waits at most this long.
    static constexpr int kExitCheckMs = 500;
    // The exit sequence has run to its end (closed, or the application quit).
    bool m_exitFinished = false;
    bool m_exitConfirmed = false; // the user answered the exit question Yes
    // The files queued by the latest close: which were not written, and whether all have ended.
    struct SessionSaves;
    std::shared_ptr<SessionSaves> m_sessionSaves;
};

} // namespace Internal
} // namespace Core

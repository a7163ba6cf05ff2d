#pragma once

#include "remotesweeppanel.h"

#include <business/propertybindinghelper.h>
#include <controls/labelbutton.h>
#include <minibarprotocol/minibarrequests.h>

#include <QJsonObject>
#include <QList>
#include <QPoint>
#include <QPointer>
#include <QSize>
#include <QWidget>

#include <optional>

#include <functional>

class PopupWidget;
class QAction;
class QDialog;
class QLabel;
class QMenu;
class QPushButton;
class QStackedLayout;
class RemoteModEditorHost;

namespace Controls {
class OverlayContainer;
class TouchNumKeyboard;
} // namespace Controls

// A value button whose check state only the window sets: a click leaves it as it is.
class ExternallyCheckedLabelButton : public LabelButton
{
    Q_OBJECT
public:
    using LabelButton::LabelButton;

protected:
    void nextCheckState() override {}
};

// The helper's small frameless, always-on-top window. It shows the output state
// from Core's snapshots (RF, centre frequency, level, sweep, MOD) in a collapsed
// strip or an expanded column and turns the user's edits into change signals
// for the client. Edits are optimistic: the wanted value shows at once, at most
// one request per value is in flight, and the snapshot is trusted again once
// Core has answered.
class RemoteMiniBarWindow : public QWidget
{
    Q_OBJECT
public:
    enum MiniBarMode { Hidden = 0, Collapsed = 1, Expanded = 2 };
    Q_ENUM(MiniBarMode)

    // Where the theme comes from: the settings file, or given (pictures and tests).
    enum class ThemeSource { Settings, Light, Dark };

    explicit RemoteMiniBarWindow(QWidget *parent = nullptr, ThemeSource themeSource = ThemeSource::Settings);
    ~RemoteMiniBarWindow() override;

    // Light unless "APP/Theme" of the helper's settings file is "Dark" in any case.
    static bool readTheme();
    static bool readTheme(const QString &settingsPath);
    static QString loadApplicationStyleSheet(bool light);
    static QString windowStyleSheet(bool light);
    static QString modMenuStyleSheet(bool light);

    void setAnchorFromTopRight(const QPoint &topRight);
    void showMiniBar();
    void hideMiniBar();
    void setMode(MiniBarMode target);
    // Closes the popups and lets the next close through.
    void prepareForExit();

    QRect availableGeometryAt(const QPoint &point) const;
    QPoint clampTopLeftToScreen(const QPoint &point) const;
    QRect clampRectToScreen(const QRect &rect) const;

    // Core's snapshot and the outcomes of the edits.
    void applySnapshot(const QJsonObject &snapshot);
    void onRfRequestResolved(bool accepted, const QJsonObject &snapshot, const QString &errorCode);
    void onCenterRequestResolved(bool accepted, const QJsonObject &snapshot, const QString &errorCode);
    void onLevelRequestResolved(bool accepted, const QJsonObject &snapshot, const QString &errorCode);
    void onSweepRequestResolved(bool accepted, const QJsonObject &snapshot, const QString &errorCode);
    void onModEnabledRequestResolved(bool accepted, const QJsonObject &snapshot, const QString &errorCode);

    // A keypad's value: kind 1 the centre frequency (Hz), 2 the level (dBm) in a display unit.
    void commitValue(int kind, double value, const QString &unit);
    void refreshReadouts();

    // What tests and the pictures look at.
    MiniBarMode mode() const { return m_mode; }
    MiniBarMode restoreMode() const { return m_restoreMode; }
    QPoint anchor() const { return m_anchor; }
    QSize collapsedSize() const { return m_collapsedSize; }
    QSize expandedSize() const { return m_expandedSize; }
    bool isLightTheme() const { return m_light; }
    LabelButton *rfButton(bool expanded) const { return expanded ? m_rfExpanded : m_rfCollapsed; }
    LabelButton *frequencyButton(bool expanded) const { return expanded ? m_frequencyExpanded : m_frequencyCollapsed; }
    LabelButton *levelButton(bool expanded) const { return expanded ? m_levelExpanded : m_levelCollapsed; }
    LabelButton *sweepButton() const { return m_sweepButton; }
    LabelButton *modButton() const { return m_modButton; }
    QPushButton *restoreButton() const { return m_restoreButton; }
    QPushButton *expandButton() const { return m_expandButton; }
    QPushButton *collapseButton() const { return m_collapseButton; }
    QMenu *modMenu() const;
    QDialog *modDialog() const;
    RemoteModEditorHost *editorHost() const;
    QDialog *sweepDialog() const;
    RemoteSweepPanel *sweepPanel() const;
    Controls::TouchNumKeyboard *keypad() const;
    bool isSweepPopupOpen() const { return m_sweepPopupOpen; }
    bool isModPopupOpen() const { return m_modPopupOpen; }

    // Clicks as the user makes them.
    void onRfClicked();
    void onSweepClicked();
    void onModClicked();
    void startCenterEdit(QAbstractButton *anchor);
    void startLevelEdit(QAbstractButton *anchor);
    void startSweepEdit(RemoteSweepPanel::NumericField field, QAbstractButton *anchor);
    void startEditorEdit(const QString &key, QAbstractButton *anchor);
    void closeSweepPopup();
    void closeModPopup();

signals:
    void restoreRequested();
    void rfChangeRequested(bool enabled);
    void centerChangeRequested(double hz);
    void levelChangeRequested(double dbm, QString displayUnit);
    void sweepChangeRequested(MinibarHelperProtocol::SweepChangeRequest request);
    void modChangeRequested(MinibarHelperProtocol::ModChangeRequest request);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void enterEvent(QEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    // One optimistic edit of the centre frequency or the level.
    struct ValueEdit
    {
        bool pending = false;
        double value = 0.0;
        QString unit;
        bool inFlight = false;
        bool awaitingApply = false;
        bool differs = false;
        qint64 editSeq = 0;
        qint64 sentSeq = 0;
        int acceptedApplyRevision = 0;
    };

    struct BusinessEntry
    {
        QString id;
        QString name;
        QString text;
        QJsonObject profile;
        QString editorKind;
        QJsonObject editorState;
        int revision = 0;

        bool operator==(const BusinessEntry &other) const;
        bool operator!=(const BusinessEntry &other) const { return !(*this == other); }
    };

    // A flag set when something just closed, cleared at the next turn of the event
    // loop; the counter keeps an earlier timer from clearing a later arming.
    struct Guard
    {
        bool set = false;
        quint64 count = 0;
    };

    // Shell
    void buildPages();
    ExternallyCheckedLabelButton *makeInfoButton(const QString &title, const QString &value,
                                                 const QString &objectName = QString());
    QPushButton *makePushButton(const QString &text, const QString &objectName);
    // The width of the bar's buttons: 118, or what the longest read-out needs whole.
    int buttonWidth() const;
    void setArrowIcons();
    void repolishAll();
    void reposition();
    QRect fallbackGeometry() const;
    bool dragFilter(QObject *watched, QEvent *event);
    void setButtonChecked(QAbstractButton *button, bool checked);
    void setButtonEnabled(QAbstractButton *button, bool enabled);
    void syncParentChecked(QAbstractButton *button);
    void setButtonValue(LabelButton *button, const QString &text);
    void setButtonTitle(LabelButton *button, const QString &text);
    // A switch button: checked as the switch is set, its value what the main window's tile
    // reads (a SwitchReading name; empty: the set switch, from a Core that predates it).
    void showSwitch(LabelButton *button, bool set, const QString &reading, const QString &overrideText = QString());

    // State and edits
    void applyRfSection(const QJsonObject &tx, int seq);
    void applyCenterSection(const QJsonObject &tx, int seq);
    void applyLevelSection(const QJsonObject &tx, int seq);
    void raiseApplyRevision(const QJsonObject &tx);
    void completeAwaitedEdit(int kind);
    void sendRf();
    void sendPendingValue(int kind);
    void onValueRequestResolved(int kind, bool accepted, const QJsonObject &payload);
    ValueEdit &valueEdit(int kind) { return kind == 1 ? m_centerEdit : m_levelEdit; }
    double snapshotValue(int kind) const { return kind == 1 ? m_centerHz : m_levelDbm; }

    // MOD
    void applyModSection(const QJsonObject &mod, int seq);
    void updateBusinesses(const QList<BusinessEntry> &entries);
    void updateMenuChecks();
    QString effectiveEnabledBusinessId() const;
    bool shownModEnabled() const { return m_pendingModEnable ? m_pendingModEnabledValue : m_modEnabled; }
    const BusinessEntry *findBusiness(const QString &id) const;
    void onModMenuTriggered(QAction *action);
    void ensureModPopup();
    void openModPopup(const BusinessEntry &entry);
    void refreshModPopup();
    void onEditorChangeRequested(const MinibarHelperProtocol::ModChangeRequest &request);
    void sendPendingModEnable();
    QString modPopupStyleSheet() const;

    // Sweep popup, keypad, outside input
    void ensureSweepPopup();
    QString sweepPopupStyleSheet() const;
    // One keypad edit: what the keypad shows and what its kind does with the value.
    struct KeypadEdit
    {
        PropertyBindingHelper::NumericKeyboardConfig config;
        std::function<bool()> immediateAllowed; // the kind's own condition for a commit per entry
        std::function<void(double value, const QString &unit)> commit;
        std::function<void()> end;
    };
    void openKeypad(QAbstractButton *anchor, const KeypadEdit &edit);
    void startValueEdit(int kind, QAbstractButton *anchor);
    void endNumericEdit();
    void clearEditState();
    void refreshKeypadValue(double value);
    void refreshSweepKeypad();
    void armGuard(Guard &guard);
    void armClosingGuard();
    bool outsideInputFilter(QObject *watched, QEvent *event);
    bool escapeFilter(QObject *watched, QEvent *event);
    void onOverlayOutsideInput();
    bool isInsideSweepPopup(QObject *object, const QPoint &globalPos) const;
    bool isInsideModPopup(QObject *object) const;
    bool isInsideKeypad(QObject *object) const;
    bool belongsToWindow(QObject *object) const;
    // Closes the sub-popup when it is visible; true when it was.
    bool closeSubPopup(QPointer<PopupWidget> &popup, Guard &guard);
    void uncheckReadouts();

    bool m_light = true;

    // Shell state
    MiniBarMode m_mode = Hidden;
    MiniBarMode m_restoreMode = Collapsed;
    bool m_exiting = false;
    bool m_dragPressed = false;
    bool m_dragging = false;
    QPoint m_pressGlobalPos;
    QPoint m_pressWindowPos;
    QPointer<QAbstractButton> m_pressTarget;
    QPoint m_anchor = QPoint(-1, -1);
    QSize m_collapsedSize;
    QSize m_expandedSize;

    QStackedLayout *m_stack = nullptr;
    QWidget *m_collapsedPage = nullptr;
    QWidget *m_expandedPage = nullptr;
    LabelButton *m_rfCollapsed = nullptr;
    LabelButton *m_frequencyCollapsed = nullptr;
    LabelButton *m_levelCollapsed = nullptr;
    QPushButton *m_expandButton = nullptr;
    LabelButton *m_rfExpanded = nullptr;
    LabelButton *m_frequencyExpanded = nullptr;
    LabelButton *m_levelExpanded = nullptr;
    LabelButton *m_sweepButton = nullptr;
    LabelButton *m_modButton = nullptr;
    QPushButton *m_restoreButton = nullptr;
    QPushButton *m_collapseButton = nullptr;

    // Output state
    bool m_rfOn = false;
    bool m_deviceHangs = false; // the open instrument does not answer
    bool m_rfPending = false;
    bool m_rfDesired = false;
    bool m_rfInFlight = false;
    qint64 m_rfEditSeq = 0;
    qint64 m_rfSentSeq = 0;
    double m_centerHz = 1000000000.0;
    double m_levelDbm = -20.0;
    double m_centerStepHz = 1000000.0;
    double m_levelStepDb = 1.0;
    // The main window's limits of Center and Level, which the keypad enforces.
    std::optional<double> m_centerMinHz;
    std::optional<double> m_centerMaxHz;
    std::optional<double> m_levelMinDbm;
    std::optional<double> m_levelMaxDbm;
    // What the main window's RF and MOD tiles read (SwitchReading names), empty when not told.
    QString m_rfReading;
    QString m_modReading;
    QString m_centerText;
    QString m_levelText;
    QString m_centerUnit;
    QString m_levelUnit;
    ValueEdit m_centerEdit;
    ValueEdit m_levelEdit;
    int m_maxApplyRevision = 0;
    int m_snapshotSeq = 0;
    int m_rfSeq = 0;
    int m_centerSeq = 0;
    int m_levelSeq = 0;
    int m_sweepSeq = 0;
    int m_modSeq = 0;
    MinibarHelperProtocol::SweepSnapshot m_sweepSnapshot;
    bool m_sweepValid = false;
    QList<BusinessEntry> m_businesses;
    bool m_modEnabled = false;
    QString m_enabledBusinessId;

    // MOD menu and popup
    QPointer<QMenu> m_modMenu;
    bool m_pendingModEnable = false;
    bool m_pendingModEnabledValue = false;
    bool m_modEnableInFlight = false;
    qint64 m_modEnableSeq = 0;
    qint64 m_modEnableSentSeq = 0;
    MinibarHelperProtocol::ModChangeRequest m_pendingModRequest;
    QPointer<QDialog> m_modDialog;
    QPointer<QLabel> m_modTitleLabel;
    QPointer<RemoteModEditorHost> m_editorHost;
    bool m_modPopupOpen = false;

    // Sweep popup and keypad
    QPointer<QWidget> m_sweepOverlayHost;
    QPointer<Controls::OverlayContainer> m_sweepOverlay;
    QPointer<QDialog> m_sweepDialog;
    QPointer<RemoteSweepPanel> m_sweepPanel;
    bool m_sweepPopupOpen = false;
    QPointer<PopupWidget> m_sweepSubPopup;
    QPointer<PopupWidget> m_modSubPopup;
    QPointer<Controls::TouchNumKeyboard> m_keypad;
    const QObject *m_keypadIdentity = nullptr; // the current keypad, still known while it is destroyed
    int m_editKind = 0;
    RemoteSweepPanel::NumericField m_sweepEditField = RemoteSweepPanel::Invalid;
    QString m_editBusinessId;
    QString m_editKey;
    bool m_keypadResync = false;
    bool m_closingGuard = false;
    Guard m_menuClosingGuard;
    Guard m_sweepSubPopupGuard;
    Guard m_modSubPopupGuard;
};

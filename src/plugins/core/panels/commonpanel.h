#pragma once

#include "../core_global.h"
#include "../shell/responsivelayout.h"

#include <controls/labelbutton.h>

#include <QPointer>
#include <QWidget>

QT_BEGIN_NAMESPACE
class QGridLayout;
class QHBoxLayout;
QT_END_NAMESPACE

namespace PropertySystem {
class IProperty;
}

namespace Core {

namespace Internal {

// A row whose width hint can be pinned, while it may still shrink to nothing.
class CORE_EXPORT PreferredWidthWidget : public QWidget
{
public:
    using QWidget::QWidget;
    ~PreferredWidthWidget() override;

    // 0 or less: the plain widget's hint.
    void setPreferredWidth(int width);
    int preferredWidth() const { return m_preferredWidth; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    int m_preferredWidth = -1;
};

// A button whose checked state only its owner sets: a click is reported but never
// toggles it.
class CORE_EXPORT ExternallyCheckedLabelButton : public LabelButton
{
public:
    using LabelButton::LabelButton;

protected:
    void nextCheckState() override {}
};

// The always-visible carrier strip: centre frequency, level, RMS power and the RF,
// MOD, sweep-page and settings-page buttons. It keeps no carrier state: the value
// buttons are bound to the global properties, RF and MOD write theirs on a click and
// follow them otherwise, and the limits of "Center" and "Level" follow the device.
class CORE_EXPORT CommonPanel : public QWidget
{
    Q_OBJECT

public:
    explicit CommonPanel(QWidget *parent = nullptr);
    ~CommonPanel() override;

    CommonPanelLayoutMode layoutMode() const { return m_layoutMode; }
    // Any mode other than SingleRow lays the strip out in two rows.
    void applyLayoutMode(CommonPanelLayoutMode mode);

    bool rf() const;
    bool radioFrequency() const { return rf(); }
    bool mod() const;
    bool modButtonChecked() const { return mod(); }
    bool modulation() const { return mod(); }

    // A click on the MOD button as the user makes it; false (nothing done) while disabled.
    bool triggerModButton();
    // Disabling shows MOD off without writing "Mod".
    void setModButtonEnabled(bool enabled);
    void setSweepButtonEnabled(bool enabled);

    // The step sweep is on.
    void setSweepHighlighted(bool highlighted);
    bool sweepHighlighted() const { return m_sweepHighlighted; }
    // The step-sweep page is the visible page.
    void setSweepPageHighlighted(bool highlighted);
    bool sweepPageHighlighted() const { return m_sweepPageHighlighted; }
    // The device settings page is the visible page.
    void setDeviceSettingsHighlighted(bool highlighted);
    bool deviceSettingsHighlighted() const { return m_deviceSettingsHighlighted; }

    // The "UNLEVEL" badge on the level button.
    void setLevelUnlevelActive(bool active);
    bool levelUnlevelActive() const { return m_unlevelActive; }
    // The RMS power of what is sent, in the level's unit; "--" when not valid.
    void setRmsPowerDisplay(bool valid, double rmsDbm);

signals:
    void sweepClicked();
    void deviceSettingsClicked();

private slots:
    void onBusinessModeButtonGroupClicked();

private:
    void buildUi();
    void buildBindings();
    static QString rfButtonTitleForPort(uint port);
    void updateRfButtonPresentation(uint port);
    void updateRfButtonWidth(bool wide);
    void updateLevelButtonBadge();
    void updateRmsPowerDisplay();
    void updateValueButtonWidths();
    void onTriggerCountChanged(const QVariant &value);
    // The RF and MOD tiles as the session reads the instrument's switches.
    void refreshSwitchTiles();

    QGridLayout *m_grid = nullptr;
    PreferredWidthWidget *m_valueRow = nullptr;
    QWidget *m_buttonRow = nullptr;
    QHBoxLayout *m_valueRowLayout = nullptr;
    QHBoxLayout *m_buttonRowLayout = nullptr;
    LabelButton *m_frequencyButton = nullptr;
    LabelButton *m_levelButton = nullptr;
    LabelButton *m_rmsPowerButton = nullptr;
    LabelButton *m_rfButton = nullptr;
    LabelButton *m_modButton = nullptr;
    ExternallyCheckedLabelButton *m_sweepButton = nullptr;
    LabelButton *m_deviceSettingsButton = nullptr;
    CommonPanelLayoutMode m_layoutMode = CommonPanelLayoutMode::SingleRow;
    QString m_levelCaption;
    QString m_levelUnit;
    double m_rmsPower = 0.0;
    bool m_rmsValid = false;
    bool m_unlevelActive = false;
    bool m_rfWide = false;
    bool m_sweepHighlighted = false;
    bool m_sweepPageHighlighted = false;
    bool m_deviceSettingsHighlighted = false;
    QPointer<PropertySystem::IProperty> m_rf;
    QPointer<PropertySystem::IProperty> m_mod;
};

} // namespace Internal
} // namespace Core

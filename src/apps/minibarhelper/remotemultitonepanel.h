#pragma once

// The editor of the multitone business: phase mode, seed, spacing and count,
// and the table of candidate tones, each switched on or off by a click.

#include "remotemodeditor.h"

#include <QList>
#include <QStyledItemDelegate>

class EnumTextButton;
class LabelButton;
class QPushButton;
class QTableWidget;
class SwitchButton;

// Draws a tone's on/off state as the theme's check-box image.
class ResourceToneCheckStateDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

class RemoteMultitonePanel : public RemoteModEditor
{
    Q_OBJECT
public:
    explicit RemoteMultitonePanel(QWidget *parent = nullptr);

    void applyEditorState(const QJsonObject &profile, const QJsonObject &editorState, bool enabled) override;
    bool isEnabledChecked() const override;
    bool numericFieldSpec(const QString &key, RemoteNumericFieldSpec *out) const override;

    QTableWidget *toneTable() const { return m_table; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void applyTableStyle();
    void refillToneTable();
    void onCellClicked(int row, int column);
    void sendEnabledTones();

    SwitchButton *m_enabled;
    EnumTextButton *m_tonePhase;
    LabelButton *m_seed;
    LabelButton *m_freqSpacing;
    LabelButton *m_count;
    LabelButton *m_notchWidth;
    SwitchButton *m_discreteMode;
    QTableWidget *m_table;
    QPushButton *m_record;
    QPushButton *m_showWaveForm;
    QJsonObject m_profile;
    QJsonObject m_editorState;
    QList<int> m_pendingToggleRows;
    bool m_tableUpdating = false;
};

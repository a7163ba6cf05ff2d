#pragma once

// The generic editor of businesses whose settings are a flat profile: widgets of
// a form are bound to profile keys, filled from each snapshot and turned into
// "set-field" actions when the user edits them.

#include "remotemodeditor.h"

#include <QHash>
#include <QJsonValue>
#include <QList>
#include <QString>

class EnumTextButton;
class LabelButton;
class QAbstractButton;
class QTableWidget;
class SwitchButton;
namespace Controls {
class ThemeManager;
}

enum class NumericDisplayKind : int { Plain = 0, Frequency = 1, TimeSpan = 2 };

struct NumericFieldBinding
{
    LabelButton *button = nullptr;
    RemoteNumericFieldSpec spec;
    NumericDisplayKind displayKind = NumericDisplayKind::Plain;
    double scale = 1.0;
    QString unitSuffix;
};

struct RemoteFormOption
{
    QJsonValue value;
    QString text;
};

struct ChoiceFieldBinding
{
    EnumTextButton *button = nullptr;
    QList<RemoteFormOption> options;
};

struct WavFileProbe
{
    bool valid = false;
    quint64 sampleCount = 0;
    double sampleRate = 0.0;
};

RemoteNumericFieldSpec makeFormFieldSpec(const QString &key, const QString &label, double step, int decimals,
                                         bool integer);

class RemoteFormEditor : public RemoteModEditor
{
    Q_OBJECT
public:
    explicit RemoteFormEditor(QWidget *parent = nullptr);

    void applyEditorState(const QJsonObject &profile, const QJsonObject &editorState, bool enabled) override;
    bool isEnabledChecked() const override;
    bool numericFieldSpec(const QString &key, RemoteNumericFieldSpec *out) const override;
    void commitNumericValue(const QString &key, double value) override;
    void setNumericEditActive(const QString &key, bool active) override;
    // The readouts and couplings a flat binding cannot express; the base has none.
    virtual void refreshKindFields();

    SwitchButton *enableSwitch() const { return m_enableSwitch; }

protected:
    void bindEnableSwitch(SwitchButton *enableSwitch);
    void bindNumericField(LabelButton *button, const RemoteNumericFieldSpec &spec,
                          NumericDisplayKind displayKind = NumericDisplayKind::Plain, double scale = 1.0,
                          const QString &unitSuffix = QString());
    void bindChoiceField(EnumTextButton *button, const QString &key, const QList<RemoteFormOption> &options,
                         bool gridView);
    void bindSwitchField(SwitchButton *button, const QString &key);
    void refreshChoiceEntries(const QString &key);
    void sendFileList(const QStringList &files);
    // The WAV file dialog in the program's data folder; empty when cancelled.
    // The button that opened it is unchecked afterwards.
    QString chooseWavFile(const QString &fileKind, QAbstractButton *opener);

    const QJsonObject &profile() const { return m_profile; }
    const QJsonObject &editorState() const { return m_editorState; }
    const QHash<QString, NumericFieldBinding> &numericBindings() const { return m_numericBindings; }

private:
    SwitchButton *m_enableSwitch = nullptr;
    QHash<QString, NumericFieldBinding> m_numericBindings;
    QHash<QString, ChoiceFieldBinding> m_choiceBindings;
    QHash<QString, SwitchButton *> m_switchBindings;
    QJsonObject m_profile;
    QJsonObject m_editorState;
};

// The form of a kind ("am", "fm", ... compared exactly), or null.
RemoteModEditor *createRemoteFormEditor(const QString &kind, QWidget *parent);

// Sample count and rate of an I/Q WAV file; all zero when it cannot be read.
WavFileProbe probeWavFile(const QString &path);
void addFileTableRow(QTableWidget *table, const QString &path, quint64 sampleCount, double sampleRate);
void styleFileTable(QWidget *table, Controls::ThemeManager *theme);
// A boolean member as is, any other member as a number that is on when not 0.
bool jsonSwitchValue(const QJsonValue &value);

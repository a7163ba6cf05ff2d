#pragma once

// The base of the helper's editors for one business's settings. Core owns the
// settings: an editor shows the profile and editor state of the last snapshot
// and turns each user edit into an action that goes back to Core unchanged.

#include <QCoreApplication>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QVector>
#include <QWidget>

#include <QAbstractButton>

#include <optional>

class LabelButton;
class SwitchButton;

// One numeric field as the touch keypad edits it.
struct RemoteNumericFieldSpec
{
    QString key;
    QString label;
    QString unitAdapterType;
    QString unitText;
    QString stepStrategy;
    double value = 0.0;
    double step = 0.0;
    double minimum = 0.0;
    double maximum = 0.0;
    int decimals = -1;
    bool hasStep = false;
    bool hasMinimum = false;
    bool hasMaximum = false;
    bool integer = false;
    // Where the field takes several spans (rates with a gap): they, lowest first, a
    // single value as low == high; empty for one range.
    QVector<QPair<double, double>> pieces;

    void set(const QString &key, const QString &label, double value, double step, int decimals, bool integer);
    void setMinimum(double value);
    void setMaximum(double value);
    // Narrows the range to the one the program states for the field (the editor state's
    // entry limits, in profile units, shown times scale): the device's range, and its
    // pieces where it has a gap.
    void keepEntryLimits(const QJsonObject &editorState, double scale = 1);
};

class RemoteModEditor : public QWidget
{
    Q_OBJECT
public:
    explicit RemoteModEditor(QWidget *parent = nullptr);

    // Shows the settings and state and sets the enable switch; sends nothing.
    virtual void applyEditorState(const QJsonObject &profile, const QJsonObject &editorState, bool enabled) = 0;
    virtual bool isEnabledChecked() const = 0;
    // False for a null out, an unknown key or a field not editable now.
    virtual bool numericFieldSpec(const QString &key, RemoteNumericFieldSpec *out) const = 0;
    // The keypad's result: sent as "set-field" when the field is editable now,
    // rounded half away from zero for integer fields (see sendNumberField).
    virtual void commitNumericValue(const QString &key, double value);
    // Checks the button of key while the keypad edits it, and no other.
    virtual void setNumericEditActive(const QString &key, bool active);

    // The numeric fields by key (tests and the window find buttons through it).
    QAbstractButton *numericButton(const QString &key) const { return m_numericButtons.value(key); }

signals:
    void enabledEdited();
    void actionEdited(const QString &action, const QJsonObject &arguments);
    void numericEditRequested(const QString &key, QAbstractButton *anchor);

protected:
    // Set for the whole of applyEditorState: handlers of widget signals return at
    // once while it is set, so that filling the widgets sends nothing.
    class ApplyingScope
    {
    public:
        explicit ApplyingScope(RemoteModEditor *editor) : m_editor(editor) { m_editor->m_applying = true; }
        ~ApplyingScope() { m_editor->m_applying = false; }
        ApplyingScope(const ApplyingScope &) = delete;
        ApplyingScope &operator=(const ApplyingScope &) = delete;

    private:
        RemoteModEditor *m_editor;
    };
    bool isApplying() const { return m_applying; }

    // A button that opens the keypad for key when clicked (also while applying).
    void registerNumericButton(const QString &key, QAbstractButton *button);
    // Emits enabledEdited on the switch's status changes made by the user.
    void connectEnableSwitch(SwitchButton *enableSwitch);
    void sendSetField(const QString &key, const QJsonValue &value);
    // A number for key as "set-field": only a finite one (JSON has no other), and for an
    // integer field only one a 64-bit integer holds, rounded half away from zero. A
    // refused value sends nothing.
    void sendNumberField(const QString &key, double value, bool integer);

private:
    QHash<QString, QPointer<QAbstractButton>> m_numericButtons;
    bool m_applying = false;
};

// A button of an editor's form with its object name and caption translated in the
// form's context.
template <typename Button>
Button *makeFormButton(QWidget *parent, const char *context, const char *objectName, const char *caption,
                       bool checkable)
{
    auto *button = new Button(parent);
    button->setObjectName(QLatin1String(objectName));
    button->setText(QCoreApplication::translate(context, caption));
    button->setCheckable(checkable);
    return button;
}

// Numbers of Core's snapshots and of the keypad as 64-bit integers: rounded half away
// from zero; empty for NaN and for what lies outside the signed 64-bit range.
std::optional<qint64> roundedInt64(double value);
// The read-out of an integer field: the rounded value in decimal; a value no 64-bit
// integer holds keeps its magnitude in exponent form.
QString integerText(double value);

// Caption left and value right, as numeric and choice fields show them.
void alignAsValueField(LabelButton *button);

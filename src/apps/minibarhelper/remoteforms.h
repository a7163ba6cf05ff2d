#pragma once

// The forms of the form editor, one per business kind, each laid out like the
// main application's panel of the same kind.

#include "remoteformeditor.h"

#include <limits>

class QGridLayout;
class QPushButton;
class QTableWidget;
namespace Controls {
class RowMoveTable;
}

// A grid form: the enable switch in the first cell and the helpers that place
// and bind the form's widgets.
class RemoteGridForm : public RemoteFormEditor
{
    Q_OBJECT
public:
    static constexpr double NoLimit = std::numeric_limits<double>::quiet_NaN();

protected:
    RemoteGridForm(const char *context, QWidget *parent);

    QString text(const char *source) const;
    QGridLayout *grid() const { return m_grid; }

    struct Numeric
    {
        const char *objectName;
        const char *text;
        int row;
        int column;
        const char *key;
        NumericDisplayKind display;
        QString unitAdapterType; // empty for a plain number
        double step;
        int decimals;
        bool integer;
        double minimum;
        double maximum;
        const char *stepStrategy; // may be null
        double scale = 1.0;
    };
    LabelButton *addNumeric(const Numeric &field);
    EnumTextButton *addChoice(const char *objectName, const char *caption, int row, int column, const QString &key,
                              const QList<RemoteFormOption> &options, bool gridView);
    SwitchButton *addSwitch(const char *objectName, const char *caption, int row, int column, const QString &key);
    QPushButton *addPushButton(const char *objectName, const char *caption, int row, int column, bool checkable);
    // A readout: aligned like a numeric field and disabled.
    LabelButton *addReadout(const char *objectName, const char *caption, int row, int column);
    void addSpacer(int row);
    void addHiddenButton(const char *objectName, const char *caption, int row, int column);

private:
    const char *m_context;
    QGridLayout *m_grid;
};

class RemoteAmPanel : public RemoteGridForm
{
    Q_OBJECT
public:
    explicit RemoteAmPanel(QWidget *parent = nullptr);
};

class RemoteFmPanel : public RemoteGridForm
{
    Q_OBJECT
public:
    explicit RemoteFmPanel(QWidget *parent = nullptr);
};

class RemotePmPanel : public RemoteGridForm
{
    Q_OBJECT
public:
    explicit RemotePmPanel(QWidget *parent = nullptr);
};

class RemotePulsePanel : public RemoteGridForm
{
    Q_OBJECT
public:
    explicit RemotePulsePanel(QWidget *parent = nullptr);

    bool numericFieldSpec(const QString &key, RemoteNumericFieldSpec *out) const override;
    void commitNumericValue(const QString &key, double value) override;
    void setNumericEditActive(const QString &key, bool active) override;
    void refreshKindFields() override;

private:
    double dutyCycle() const;

    LabelButton *m_dutyCycle;
};

class RemoteRampPanel : public RemoteGridForm
{
    Q_OBJECT
public:
    explicit RemoteRampPanel(QWidget *parent = nullptr);
};

class RemoteAwgnPanel : public RemoteGridForm
{
    Q_OBJECT
public:
    explicit RemoteAwgnPanel(QWidget *parent = nullptr);
};

class RemoteArbPanel : public RemoteGridForm
{
    Q_OBJECT
public:
    explicit RemoteArbPanel(QWidget *parent = nullptr);

    bool numericFieldSpec(const QString &key, RemoteNumericFieldSpec *out) const override;
    void refreshKindFields() override;

private:
    bool stateFlag(const QString &key) const;
};

class RemoteStreamingPanel : public RemoteGridForm
{
    Q_OBJECT
public:
    explicit RemoteStreamingPanel(QWidget *parent = nullptr);

    void refreshKindFields() override;
    Controls::RowMoveTable *fileTable() const { return m_table; }

private:
    QStringList fileListFromProfile() const;

    Controls::RowMoveTable *m_table;
    QPushButton *m_load;
    QPushButton *m_unload;
    QPushButton *m_remove;
};

class RemoteDsssPanel : public RemoteGridForm
{
    Q_OBJECT
public:
    explicit RemoteDsssPanel(QWidget *parent = nullptr);

    void refreshKindFields() override;
};

class RemoteOfdmPanel : public RemoteGridForm
{
    Q_OBJECT
public:
    explicit RemoteOfdmPanel(QWidget *parent = nullptr);

    bool numericFieldSpec(const QString &key, RemoteNumericFieldSpec *out) const override;
    void refreshKindFields() override;
};

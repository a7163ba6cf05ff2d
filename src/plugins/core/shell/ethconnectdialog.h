#pragma once

#include "../core_global.h"
#include "adaptersource.h"

#include <controls/dialog.h>

#include <QList>

QT_BEGIN_NAMESPACE
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
QT_END_NAMESPACE

namespace Controls {
class ComboBox;
}

namespace Core {
namespace Internal {

// One usable IPv4 address of one local adapter.
struct CORE_EXPORT LocalInterfaceInfo
{
    QString key;
    QString label;
    quint32 address = 0;
    quint32 netmask = 0;
    int category = 2; // 0 physical, 1 USB, 2 other

    QString interfaceId() const;
};

// The manual Ethernet connect dialog: an IPv4 address, the two instrument ports
// and, for the user's information, the local interface that should reach it.
// The device controller runs the attempts and reports back through the three
// show* operations; while it runs the dialog cannot be closed.
class CORE_EXPORT EthConnectDialog : public Controls::Dialog
{
    Q_OBJECT

public:
    explicit EthConnectDialog(QWidget *parent = nullptr);

    void showConnectProgress(int index, int total, const QString &address, quint16 port);
    void showConnectError(const QString &message);
    void showConnectFailures(const QStringList &lines);

    bool isBusy() const { return m_busy; }
    QLineEdit *addressEdit() const { return m_addressEdit; }
    QPushButton *connectButton() const { return m_connectButton; }
    QPushButton *cancelButton() const { return m_cancelButton; }
    QLabel *statusLabel() const { return m_statusLabel; }
    QLabel *interfaceLabel() const { return m_interfaceLabel; }
    Controls::ComboBox *interfaceChooser() const { return m_interfaceChooser; }

    // Usable, ranked and de-duplicated interfaces of the given adapters.
    static QList<LocalInterfaceInfo> collectLocalInterfaces(const QList<AdapterRecord> &adapters);
    static QList<LocalInterfaceInfo> collectLocalInterfaces();

    bool eventFilter(QObject *watched, QEvent *event) override;

signals:
    void connectRequested(QString ipAddress, QList<quint16> ports);

public slots:
    void reject() override;

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void applyCheckBoxStyle();
    void onInputChanged();
    void updateConnectButton();
    void onConnectClicked();
    void updateIdleStatus();
    void showResult(const QString &text);
    void setStatus(const QString &state, const QString &text);
    void setInputsEnabled(bool on);
    void refreshLocalInterfaces();
    static void repolishButton(QPushButton *button);

    QLineEdit *m_addressEdit = nullptr;
    QLineEdit *m_port1Edit = nullptr;
    QLineEdit *m_port2Edit = nullptr;
    QCheckBox *m_port5000Box = nullptr;
    QCheckBox *m_port5001Box = nullptr;
    Controls::ComboBox *m_interfaceChooser = nullptr;
    QLabel *m_interfaceLabel = nullptr;
    QLabel *m_statusLabel = nullptr;
    QPushButton *m_connectButton = nullptr;
    QPushButton *m_cancelButton = nullptr;
    bool m_busy = false;
    bool m_resultShown = false;
};

} // namespace Internal
} // namespace Core

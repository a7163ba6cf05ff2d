/*
 * Checks how the dialog picks, ranks and labels local network interfaces, and how its inputs
 * decide the state of the Connect button and the status text. Two tests pass hand-made adapter
 * records straight to collectLocalInterfaces(); the other two put them in a fake AdapterSource, so
 * the results do not depend on the network cards of the machine. The fake is installed before each
 * test function and withdrawn after it. The dialog tests fill its records first, then build the
 * dialog and drive it through its own widgets.
 */
#include <core/shell/adaptersource.h>
#include <core/shell/ethconnectdialog.h>

#include <controls/combobox.h>

#include <QCheckBox>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace Core::Internal;

namespace {

quint32 ip(const char *text)
{
    return QHostAddress(QString::fromLatin1(text)).toIPv4Address();
}

// The defaults describe a usable adapter, up and with a hardware address. A test that needs an
// unusable one clears a single field afterwards.
AdapterRecord adapter(const QString &friendly, const QString &description, QList<QPair<quint32, int>> ipv4)
{
    AdapterRecord r;
    // "Ethernet 9" becomes "ethernet9"; the expected interfaceId() in rankingAndDuplicates() is
    // built on this form.
    r.name = friendly.toLower().remove(QLatin1Char(' '));
    r.friendlyName = friendly;
    r.description = description;
    r.ifType = 6;
    r.up = true;
    r.physicalAddressLength = 6;
    r.ipv4 = ipv4;
    return r;
}

class FakeAdapters : public AdapterSource
{
public:
    QList<AdapterRecord> adapters() const override { return records; }
    QList<AdapterRecord> records;
};

} // namespace

class tst_EthConnectDialog : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each data row too. It does not clear the records left by an earlier row, so a
    // test that builds a dialog assigns its own.
    void init() { AdapterSource::setInstance(&m_adapters); }
    void cleanup() { AdapterSource::setInstance(nullptr); }
    void classification_data();
    void classification();
    void rankingAndDuplicates();
    void connectEnabledAndHint_data();
    void connectEnabledAndHint();
    void busyAndResultStates();

private:
    FakeAdapters m_adapters;
};

void tst_EthConnectDialog::classification_data()
{
    QTest::addColumn<QString>("friendly");
    QTest::addColumn<QString>("description");
    QTest::addColumn<int>("category"); // -1: dropped
    QTest::newRow("physical") << "Ethernet" << "Intel(R) Ethernet Connection I219-V" << 0;
    QTest::newRow("usb by word") << "Ethernet 3" << "ASIX AX88179 USB 3.0 to Gigabit Ethernet" << 1;
    QTest::newRow("rndis") << "Ethernet 4" << "Remote NDIS Compatible Device (RNDIS)" << 1;
    // Both words occur here, and Bluetooth has to win over USB. The docker and bridge rows have no
    // description, so their names alone must decide; in the VMware row only the description gives
    // it away.
    QTest::newRow("bluetooth before usb") << "Bluetooth Network" << "Bluetooth Device (Personal Area Network) USB" << 2;
    QTest::newRow("bridge") << "br-lan" << "" << 2;
    QTest::newRow("vpn") << "Corp VPN" << "Tunnel adapter" << -1;
    QTest::newRow("hyper-v") << "vEthernet (Default Switch)" << "Hyper-V Virtual Ethernet Adapter" << -1;
    QTest::newRow("docker") << "docker0" << "" << -1;
    QTest::newRow("vmware description") << "Ethernet 2" << "VMware Virtual Ethernet Adapter" << -1;
}

void tst_EthConnectDialog::classification()
{
    QFETCH(QString, friendly);
    QFETCH(QString, description);
    QFETCH(int, category);
    const QList<LocalInterfaceInfo> list =
        EthConnectDialog::collectLocalInterfaces({adapter(friendly, description, {{ip("192.168.7.2"), 24}})});
    // Has to return here: a dropped row has category -1, which would index before the start of
    // names below.
    if (category < 0) {
        QVERIFY(list.isEmpty());
        return;
    }
    QCOMPARE(list.size(), 1);
    QCOMPARE(list.first().category, category);
    // A prefix of 24 means 24 leading one bits, hence 0xffffff00.
    QCOMPARE(list.first().netmask, 0xffffff00u);
    const char *names[] = {"Physical", "USB", "Other"};
    QCOMPARE(list.first().label, QStringLiteral("%1: 192.168.7.2").arg(QLatin1String(names[category])));

    // Not Ethernet, down, or without a hardware address: not usable.
    AdapterRecord r = adapter(friendly, description, {{ip("192.168.7.2"), 24}});
    r.up = false;
    QVERIFY(EthConnectDialog::collectLocalInterfaces({r}).isEmpty());
    // Put back so that the missing hardware address is the only reason left for dropping the
    // record.
    r.up = true;
    r.physicalAddressLength = 0;
    QVERIFY(EthConnectDialog::collectLocalInterfaces({r}).isEmpty());
}

void tst_EthConnectDialog::rankingAndDuplicates()
{
    AdapterRecord usb = adapter("Ethernet 5", "asix gigabit", {{ip("169.254.1.2"), 16}});
    AdapterRecord phys = adapter("Ethernet", "onboard", {{ip("192.168.1.5"), 24}, {ip("10.1.0.4"), 0}});
    AdapterRecord twice = adapter("Ethernet 9", "onboard", {{ip("172.16.0.9"), 32}, {ip("172.16.0.9"), 32},
                                                           {ip("172.16.0.10"), 33}});
    const QList<LocalInterfaceInfo> list = EthConnectDialog::collectLocalInterfaces({usb, phys, twice});
    QStringList labels;
    for (const LocalInterfaceInfo &info : list)
        labels << info.label;
    // Prefix 0 and 33 give no netmask and are skipped; a repeated address is listed once.
    QCOMPARE(labels, QStringList({"Physical: 172.16.0.9", "Physical: 192.168.1.5", "USB: 169.254.1.2"}));
    QCOMPARE(list.first().netmask, 0xffffffffu);
    // The id joins the adapter name and the address as a decimal number, here
    // "ethernet9|2886729737".
    QCOMPARE(list.first().interfaceId(), QStringLiteral("ethernet9|%1").arg(ip("172.16.0.9")));
}

void tst_EthConnectDialog::connectEnabledAndHint_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("port5000");
    QTest::addColumn<bool>("port5001");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("hint");
    QTest::addColumn<QString>("reason"); // the status text when Connect is greyed for the address
    QTest::newRow("same subnet") << "192.168.1.100" << true << true << true << false << "";
    QTest::newRow("usb link-local") << " 169.254.9.9 " << false << true << true << false << "";
    QTest::newRow("unreachable") << "10.0.0.7" << true << false << true << true << "";
    QTest::newRow("no ports") << "192.168.1.100" << false << false << false << false << "";
    QTest::newRow("bad address") << " 192.168.1 " << true << true << false << true
                                 << "192.168.1 is not an IP address such as 192.168.1.100.";
    QTest::newRow("empty address") << "" << true << true << false << false << "";
}

void tst_EthConnectDialog::connectEnabledAndHint()
{
    QFETCH(QString, address);
    QFETCH(bool, port5000);
    QFETCH(bool, port5001);
    QFETCH(bool, enabled);
    QFETCH(bool, hint);
    QFETCH(QString, reason);
    // The USB adapter comes first on purpose, so that finding the physical one at index 0 shows
    // the chooser uses the ranked order.
    m_adapters.records = {adapter("Ethernet 5", "asix gigabit", {{ip("169.254.1.2"), 16}}),
                          adapter("Ethernet", "onboard", {{ip("192.168.1.5"), 24}})};
    EthConnectDialog dialog;
    // The dialog is never shown in this test, so isVisible() would be false for every child.
    // isHidden() tells whether the widget itself was hidden.
    QVERIFY(!dialog.interfaceChooser()->isHidden());
    QCOMPARE(dialog.interfaceChooser()->itemText(0), QStringLiteral("Physical: 192.168.1.5"));
    dialog.addressEdit()->setText(address);
    // Found by object name: if the name changes in the dialog, findChild() returns null and this
    // line crashes instead of failing a check.
    dialog.findChild<QCheckBox *>("port5000CheckBox")->setChecked(port5000);
    dialog.findChild<QCheckBox *>("port5001CheckBox")->setChecked(port5001);
    QCOMPARE(dialog.connectButton()->isEnabled(), enabled);
    QCOMPARE(!dialog.statusLabel()->isHidden(), hint);
    // Rows with an empty reason check only whether the label is hidden, not what it says.
    if (!reason.isEmpty()) {
        QCOMPARE(dialog.statusLabel()->text(), reason);
        QCOMPARE(dialog.statusLabel()->property("statusState").toString(), QStringLiteral("error"));
    }

    QSignalSpy requested(&dialog, &EthConnectDialog::connectRequested);
    // click() on a disabled button does nothing, so the same call also proves that no request goes
    // out when Connect is greyed.
    dialog.connectButton()->click();
    QCOMPARE(requested.count(), enabled ? 1 : 0);
    if (enabled) {
        QCOMPARE(requested.first().at(0).toString(), address.trimmed());
        QList<quint16> ports;
        if (port5000)
            ports << 5000;
        if (port5001)
            ports << 5001;
        QCOMPARE(requested.first().at(1).value<QList<quint16>>(), ports);
    }
}

void tst_EthConnectDialog::busyAndResultStates()
{
    // Only a VPN and a Hyper-V switch: nothing usable.
    m_adapters.records = {adapter("Corp VPN", "", {{ip("10.8.0.2"), 24}}),
                          adapter("vEthernet", "Hyper-V", {{ip("172.20.0.1"), 20}})};
    EthConnectDialog dialog;
    QCOMPARE(dialog.interfaceLabel()->text(), QStringLiteral("Not found"));
    QVERIFY(!dialog.statusLabel()->isHidden());
    // Kept to compare with later, when the failure text has to give way to this same hint.
    const QString hint = dialog.statusLabel()->text();

    // Needed for the reject() check below: isVisible() is true only for a dialog that has been
    // shown.
    dialog.show();
    dialog.showConnectProgress(1, 2, QStringLiteral("10.0.0.7"), 5000);
    QCOMPARE(dialog.statusLabel()->text(), QStringLiteral("Connecting 1/2 10.0.0.7:5000..."));
    QVERIFY(!dialog.addressEdit()->isEnabled());
    QVERIFY(!dialog.connectButton()->isEnabled());
    QVERIFY(!dialog.cancelButton()->isEnabled());
    QCOMPARE(dialog.titleButtons(), 0);
    // While a connection is being tried, closing is refused; the disabled Cancel button and the
    // missing title buttons alone would not stop a direct reject().
    dialog.reject();
    QVERIFY(dialog.isVisible());

    dialog.showConnectFailures({QStringLiteral("a"), QStringLiteral("b")});
    QCOMPARE(dialog.statusLabel()->text(), QStringLiteral("a\nb"));
    QCOMPARE(dialog.statusLabel()->property("statusState").toString(), QStringLiteral("error"));
    QVERIFY(dialog.addressEdit()->isEnabled());
    QVERIFY(dialog.cancelButton()->isEnabled());
    // The failure stays until an input changes; then the hint is back.
    dialog.addressEdit()->setText(QStringLiteral("10.0.0.8"));
    QCOMPARE(dialog.statusLabel()->text(), hint);
    QCOMPARE(dialog.statusLabel()->property("statusState").toString(), QStringLiteral("normal"));
    // Cancel closes the dialog again now that the failure has ended the busy state.
    dialog.cancelButton()->click();
    QVERIFY(!dialog.isVisible());
}

// The test class is declared in this source file, so the moc output has to be included below for
// its meta-object to be built.
QTEST_MAIN(tst_EthConnectDialog)

#include "tst_ethconnectdialog.moc"

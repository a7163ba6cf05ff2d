#include <options.h>

#include <QTemporaryDir>
#include <QTest>

#include <cstring>

using namespace updater;

namespace {

QStringList Ip(const interface_settings &s)
{
    return {QString::number(s.address[0]), QString::number(s.address[1]), QString::number(s.address[2]),
            QString::number(s.address[3])};
}

std::vector<std::string> Args(const QStringList &list)
{
    // As in argv, the program's name comes first and the options follow it.
    std::vector<std::string> args{"updater"};
    for (const QString &arg : list)
        args.push_back(arg.toStdString());
    return args;
}

} // namespace

class tst_Options : public QObject
{
    Q_OBJECT
private slots:
    void commandLine_data();
    void commandLine();
    void commandLineRefusesBadNumbers_data();
    void commandLineRefusesBadNumbers();
    void settingsIni_data();
    void settingsIni();
};

void tst_Options::commandLine_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("given");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("ip");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("timeout");
    QTest::addColumn<int>("number");

    // Four of the five keys a connection needs. Rows add an interface in front, or use the list
    // alone to show that four are not enough.
    const QStringList eth = {"devicenum=2", "ip=127.0.0.1", "port=5025", "timeout=3000"};
    QTest::newRow("ethernet") << (QStringList{"interface=eth"} + eth) << true << 3 << "127.0.0.1" << 5025 << 3000 << 2;
    QTest::newRow("ETH is lowered") << (QStringList{"INTERFACE=ETH"} + eth) << true << 3 << "127.0.0.1" << 5025
                                    << 3000 << 2;
    QTest::newRow("usb keeps address, port and time-out")
        << (QStringList{"interface=usb"} + eth) << true << 0 << "192.168.1.100" << 5000 << 10000 << 2;
    // An unknown interface is no error: the connection counts as given and its device number is
    // taken, but kind and network values stay at their defaults.
    QTest::newRow("other interface keeps the kind")
        << (QStringList{"interface=pcie"} + eth) << true << 0 << "192.168.1.100" << 5000 << 10000 << 2;
    QTest::newRow("four keys are ignored") << eth << false << 0 << "192.168.1.100" << 5000 << 10000 << 0;
    // Five arguments but four different keys, as timeout is missing, so not even the device number
    // is taken.
    QTest::newRow("a key twice counts once")
        << QStringList{"interface=eth", "interface=usb", "devicenum=1", "ip=127.0.0.1", "port=1"} << false << 0
        << "192.168.1.100" << 5000 << 10000 << 0;
    QTest::newRow("last value wins") << (QStringList{"interface=usb", "interface=eth"} + eth) << true << 3
                                     << "127.0.0.1" << 5025 << 3000 << 2;
    // 127.0.1 falls back to the default address without an error, while port 7 and time-out 9 from
    // the same line are taken.
    QTest::newRow("three numbers give the default address")
        << QStringList{"interface=eth", "devicenum=0", "ip=127.0.1", "port=7", "timeout=9"} << true << 3
        << "192.168.1.100" << 7 << 9 << 0;
    // Reading skips leading blanks and a plus sign and stops at the first character that is no
    // digit: " +7x" gives 7, "80;" gives 80.
    QTest::newRow("blanks, sign and trailing text")
        << QStringList{"interface=eth", "devicenum= +7x", "ip=127.0.0.1junk", "port=80;", "timeout=15ms"} << true
        << 3 << "127.0.0.1" << 80 << 15 << 7;
}

void tst_Options::commandLine()
{
    QFETCH(QStringList, args);
    // The flags go in upper case behind each row's keys, with a stray word between them that must
    // disturb neither flags nor keys.
    const CommandLine line = ParseCommandLine(Args(args + QStringList{"-Y", "stray", "-F"}));
    QVERIFY(line.skipPrompts);
    QVERIFY(line.forceEio);
    Connection c;
    // No error is expected even where too few keys were given; c.given tells those rows apart.
    QVERIFY(!ApplyCommandLineConnection(line, c));
    QTEST(c.given, "given");
    QTEST(int(c.settings.kind), "kind");
    QTEST(Ip(c.settings).join('.'), "ip");
    QTEST(int(c.settings.port), "port");
    QTEST(int(c.settings.timeout_ms), "timeout");
    QTEST(int(c.deviceNumber), "number");
}

void tst_Options::commandLineRefusesBadNumbers_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    // The limits are tried one step outside: 256 for a device number, 65536 for a port, 2147483648
    // (2 to the power 31) for a time-out. The value of twenty nines does not fit 64 bits either.
    for (auto [key, value] : {std::pair{"devicenum", "256"}, {"devicenum", "-1"}, {"devicenum", "abc"},
                              {"devicenum", ""}, {"port", "65536"}, {"port", "-5"}, {"timeout", "0"},
                              {"timeout", "2147483648"}, {"timeout", "99999999999999999999"},
                              {"ip", "256.0.0.1"}, {"ip", "127.0.0.-4"}})
        QTest::newRow(qPrintable(QString("%1=%2").arg(key, value))) << key << value;
}

void tst_Options::commandLineRefusesBadNumbers()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    QMap<QString, QString> keys{{"interface", "eth"}, {"devicenum", "0"}, {"ip", "127.0.0.1"}, {"port", "5000"},
                                {"timeout", "1000"}};
    // One good value is replaced, so the error can come from this key alone.
    keys[key] = value;
    QStringList args;
    for (auto it = keys.begin(); it != keys.end(); ++it)
        args << it.key() + "=" + it.value();
    Connection c;
    const auto error = ApplyCommandLineConnection(ParseCommandLine(Args(args)), c);
    QVERIFY(error);
    QVERIFY2(QString::fromStdString(*error).contains(key + " \"" + value + "\""), error->c_str());
    // Nothing of a refused connection is taken.
    QVERIFY(!c.given);
    // The keys ask for eth, which would be kind 3; 0 shows the interface was not stored before the
    // bad number was found.
    QCOMPARE(int(c.settings.kind), 0);
    QCOMPARE(int(c.settings.port), 5000);
}

void tst_Options::settingsIni_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("number");

    // The result column is an int, so the enum values are converted once here.
    const int missing = int(SettingsFile::Missing), format = int(SettingsFile::FormatError);
    const int applied = int(SettingsFile::Applied), bad = int(SettingsFile::BadValue);
    QTest::newRow("missing") << QByteArray() << missing << 0 << 5000 << 0;
    QTest::newRow("four values") << QByteArray("i=eth\nn=3\nip=127.0.0.1\np=6000\n") << format << 0 << 5000 << 0;
    QTest::newRow("by line order, names ignored")
        << QByteArray("[Device]\ntimeout=eth\nport=3\n# no value here\nip=127.0.0.1\ndevicenum=6000\ni=1500\nextra=1\n")
        << applied << 3 << 6000 << 3;
    QTest::newRow("CRLF lines") << QByteArray("a=eth\r\nb=1\r\nc=127.0.0.1\r\nd=6001\r\ne=1500\r\n") << applied << 3
                                << 6001 << 1;
    // Unlike on the command line, capitals are not accepted as eth here; the file still applies
    // and gives device number 4.
    QTest::newRow("ETH is not lowered") << QByteArray("a=ETH\nb=4\nc=127.0.0.1\nd=6000\ne=1500\n") << applied << 0
                                        << 5000 << 4;
    QTest::newRow("value after the first =") << QByteArray("a==eth\nb=5\nc=127.0.0.1\nd=6000=1\ne=1500\n") << applied
                                             << 3 << 6000 << 5;
    QTest::newRow("port out of range") << QByteArray("a=eth\nb=1\nc=127.0.0.1\nd=70000\ne=1500\n") << bad << 0 << 5000
                                       << 0;
    // The empty values after the bad number do not turn the result into FormatError.
    QTest::newRow("device number not a number") << QByteArray("a=usb\nb=first\nc=\nd=\ne=\n") << bad << 0 << 5000
                                                << 0;
}

void tst_Options::settingsIni()
{
    QFETCH(QByteArray, content);
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.ini");
    // Empty content creates no file at all, which is what the "missing" row needs.
    if (!content.isEmpty()) {
        // The inner block closes the file, and so writes it out, before ReadSettingsIni opens it.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    Connection c;
    std::string error;
    const SettingsFile result = ReadSettingsIni(path.toStdString(), c, error);
    QTEST(int(result), "result");
    QTEST(int(c.settings.kind), "kind");
    QTEST(int(c.settings.port), "port");
    QTEST(int(c.deviceNumber), "number");
    QCOMPARE(c.given, result == SettingsFile::Applied);
    // An error text comes with BadValue alone; Missing and FormatError leave it empty.
    QCOMPARE(error.empty(), result != SettingsFile::BadValue);
    if (result == SettingsFile::Applied && c.settings.kind == INTERFACE_ETH)
        QCOMPARE(Ip(c.settings).join('.'), QString("127.0.0.1"));
}

QTEST_GUILESS_MAIN(tst_Options)
#include "tst_options.moc"

/*
 * Checks the conversions between identifiers and wire codes, the theme-dependent colours, and the
 * helpers that read a device_info record, using records filled in by hand, so no instrument is
 * needed. The slots ending in _data supply rows to the slot of the same name, which QtTest runs
 * once per row. The table tests go from identifier to code and back, and also pin what happens
 * when there is no match. The last slot works on real files in a temporary directory, and its
 * steps build on the file left by the step before.
 */
#include <vyrn/driver/deviceidentity.h>
#include <vyrn/driver/identifiers.h>

#include <controls/thememanager.h>
#include <core/txpipeline/devicefeatureids.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>

using namespace Core::FeatureIds;
using namespace Vyrn;

namespace {

// Lays the texts out from hw_version onwards in 16-byte slots, text i at offset 16 * i, so it
// relies on the version fields of device_info lying next to each other in that size and order.
// strncpy adds no terminator to a text that fills its slot: "Fpga-65535.255.1" is exactly 16
// characters long.
device_info recordWithVersions(const QStringList &texts)
{
    device_info record{};
    char *first = reinterpret_cast<char *>(&record) + offsetof(device_info, hw_version);
    for (int i = 0; i < texts.size(); ++i)
        std::strncpy(first + 16 * i, texts.at(i).toLatin1().constData(), 16);
    record.version_count = quint8(texts.size());
    return record;
}

// A missing file or broken JSON gives an empty array, so a failed read shows up in the callers as
// a wrong entry count.
QJsonArray readHistory(const QString &dir)
{
    QFile file(dir + "/DeviceHistory.json");
    file.open(QIODevice::ReadOnly);
    return QJsonDocument::fromJson(file.readAll()).array();
}

} // namespace

class tst_Identifiers : public QObject
{
    Q_OBJECT

private slots:
    void fallbacks()
    {
        QCOMPARE(loModeCode(Utils::Id()), quint8(0));
        QCOMPARE(loModeCode(LoModeLowSpur), quint8(2));
        QCOMPARE(loModeCode(LoModeLowPhaseNoise), quint8(3));
        QCOMPARE(rfPortCode(Utils::Id()), quint16(0));
        QCOMPARE(rfPortCode(RfPortHighPower), quint16(1));
        // A null or foreign identifier keeps the code in force.
        QCOMPARE(codeOr(Tables::refClockSourceCodes(), Utils::Id(), 1), quint8(1));
        QCOMPARE(codeOr(Tables::refClockSourceCodes(), LoModeAuto, 1), quint8(1));
        // The fallback is 1 and the expected code 0, so this passes only if the table was really
        // consulted.
        QCOMPARE(codeOr(Tables::refClockSourceCodes(), ReferenceClockSourceInternal, 1), quint8(0));
        // An unknown mode gives no flags at all, which differs from mute, whose flags are present
        // and both 0.
        QVERIFY(!Tables::modeOutputFlags().code(Utils::Id("Kestrava.Device.Mode.Unknown")));
    }

    void modeFlags_data()
    {
        QTest::addColumn<Utils::Id>("mode");
        QTest::addColumn<int>("rf");
        QTest::addColumn<int>("modulation");
        QTest::newRow("mute") << ModeMute << 0 << 0;
        QTest::newRow("cw") << ModeContinuesWave << 1 << 0;
        QTest::newRow("ram") << ModePlayFromRam << 1 << 1;
        QTest::newRow("stream") << Ids::ModeStream << 1 << 1;
        QTest::newRow("sweep") << Core::FeatureIds::ModeSweep << 1 << 0;
    }
    void modeFlags()
    {
        QFETCH(Utils::Id, mode);
        const auto flags = Tables::modeOutputFlags().code(mode);
        // QVERIFY leaves the slot on failure, so the flags are not dereferenced when the lookup
        // found nothing.
        QVERIFY(flags);
        QTEST(int(flags->rf), "rf");
        QTEST(int(flags->modulation), "modulation");
    }

    // Source and edge share one byte: the edge splits the external source into 1 (rising) and 2
    // (falling), while bus stays 0 and xpps stays 3 whatever the edge.
    void triggerSource_data()
    {
        QTest::addColumn<Utils::Id>("source");
        QTest::addColumn<Utils::Id>("edge");
        QTest::addColumn<int>("code");
        QTest::newRow("bus") << TriggerSourceBus << TriggerInEdgeFalling << 0;
        QTest::newRow("external rising") << TriggerSourceExternal << TriggerInEdgeRising << 1;
        QTest::newRow("external falling") << TriggerSourceExternal << TriggerInEdgeFalling << 2;
        QTest::newRow("xpps ignores the edge") << TriggerSourceXPps << TriggerInEdgeFalling << 3;
    }
    void triggerSource()
    {
        QFETCH(Utils::Id, source);
        QFETCH(Utils::Id, edge);
        QFETCH(int, code);
        const quint8 combined = combinedTriggerSource(codeOr(Tables::triggerSourceCodes(), source, 0),
                                                      codeOr(Tables::triggerInEdgeCodes(), edge, 0));
        QCOMPARE(int(combined), code);
        // Folding the cached code again gives the same byte.
        QCOMPARE(combinedTriggerSource(combined, codeOr(Tables::triggerInEdgeCodes(), edge, 0)), combined);

        // The edge starts as falling, so the "external rising" row passes only if the split writes
        // it.
        Utils::Id backSource, backEdge = TriggerInEdgeFalling;
        QVERIFY(splitTriggerSource(combined, &backSource, &backEdge));
        QCOMPARE(backSource, source);
        // Codes 0 and 3 carry no edge, so there is nothing to compare for those sources.
        if (source == TriggerSourceExternal)
            QCOMPARE(backEdge, edge);
    }

    void reverseLookups()
    {
        Utils::Id id = LoModeAuto;
        QVERIFY(Tables::loModeCodes().findId(3, &id));
        QCOMPARE(id, LoModeLowPhaseNoise);
        // A failed lookup must leave the output alone: id still holds the result found for code 3.
        QVERIFY(!Tables::loModeCodes().findId(7, &id));
        QCOMPARE(id, LoModeLowPhaseNoise);

        Utils::Id source = TriggerSourceBus;
        // The expected warning has to be registered before the call that logs it; the test also
        // fails if it never arrives.
        QTest::ignoreMessage(QtWarningMsg, "tx_query_stream returned unsupported trigger source 9");
        QVERIFY(!splitTriggerSource(9, &source, &id));
        QCOMPARE(source, TriggerSourceBus);

        QCOMPARE(rfPortId(1), RfPortHighPower);
        // An unknown port code falls back to the standard port instead of reporting failure.
        QCOMPARE(rfPortId(5), RfPortStandard);
    }

    void themeColours()
    {
        auto *themes = Controls::ThemeManager::instance();
        QSignalSpy changed(themes, &Controls::ThemeManager::themeChanged);
        themes->setTheme(Controls::ThemeManager::Light);
        QCOMPARE(Colors::themed(Colors::traceQColorDark, Colors::traceQColorLight), QColor("#0288D1"));
        themes->setTheme(Controls::ThemeManager::Dark);
        QCOMPARE(Colors::themed(Colors::traceIColorDark, Colors::traceIColorLight), QColor(232, 216, 61));
        QCOMPARE(Colors::themed(Colors::spectrumTraceColorDark, Colors::spectrumTraceColorLight), QColor("#FFFF00"));
        themes->setTheme(Controls::ThemeManager::Dark);
        // Three calls, two signals: setting Dark again is not a change. The count also relies on
        // the theme not being Light when the slot starts.
        QCOMPARE(changed.count(), 2);
    }

    // A version a.b.c packs as a << 16 | b << 8 | c, so 1.2.3 becomes 0x010203. The hardware field
    // has 16 bits: 0.96.1 gives 0x6001, as 96 is 0x60.
    void versionTexts_data()
    {
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<quint16>("hw");
        QTest::addColumn<quint32>("mcu");
        QTest::addColumn<quint32>("fpga");
        QTest::addColumn<quint32>("eio");
        QTest::newRow("library texts") << QStringList{"hw-0.96.1", "mcu-1.2.3", "fpga-2.0.7", "bus-0.0.0", "eio-0.1.2"}
                                       << quint16(0x6001) << 0x010203u << 0x020007u << 0x000102u;
        // Names match regardless of case and surrounding spaces. 65535.255.1 has the largest first
        // and second parts that are accepted, giving 0xFFFFFF01.
        QTest::newRow("case, spaces, unknown names")
            << QStringList{" MCU -1.0.0 ", "dsp-9.9.9", "Fpga-65535.255.1"} << quint16(0) << 0x010000u << 0xFFFFFF01u
            << 0u;
        // In turn: a part missing, no name, a second part above 255, a first part above 65535, and
        // a part that is no number. The valid mcu text at the end must still be read, so a bad
        // text does not stop the scan.
        QTest::newRow("malformed texts are skipped")
            << QStringList{"mcu-1.2", "-1.2.3", "fpga-1.256.0", "eio-65536.0.0", "mcu-x.1.2", "mcu-4.5.6"} << quint16(0)
            << 0x040506u << 0u << 0u;
        // 1.0.0 would pack to 0x10000; the field stays 0 rather than keeping a truncated value.
        QTest::newRow("hardware version beyond 16 bits") << QStringList{"hw-1.0.0"} << quint16(0) << 0u << 0u << 0u;
    }
    void versionTexts()
    {
        QFETCH(QStringList, texts);
        Core::DeviceInfo info;
        info.MFWVersion = 77; // every field starts from zero
        applyVersionTexts(recordWithVersions(texts), &info);
        QTEST(info.HardwareVersion, "hw");
        QTEST(info.MFWVersion, "mcu");
        QTEST(info.FFWVersion, "fpga");
        QTEST(info.EIOVersion, "eio");
    }

    // The class depends on the link type as well as the speed: 500 over usb gives 3 and 480 gives
    // 2, but ethernet gives 0 even at 1000. A zero or unreadable usb speed also gives 0, not the
    // slow class.
    void linkSpeed_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<quint32>("speedClass");
        QTest::newRow("fast usb") << "usb-500MB/s" << 3u;
        QTest::newRow("slow usb") << " usb-480MB/s " << 2u;
        QTest::newRow("ethernet") << "eth-1000MB/s" << 0u;
        QTest::newRow("zero") << "usb-0MB/s" << 0u;
        QTest::newRow("not a number") << "usb-fastMB/s" << 0u;
    }
    void linkSpeed()
    {
        QFETCH(QString, link);
        device_info record{};
        std::strncpy(record.link, link.toLatin1().constData(), 16);
        record.link_count = 1;
        QTEST(linkSpeedClass(record), "speedClass");
    }

    // The argument has the packed form of the hardware version: 0x6001 is what "hw-0.96.1" yields
    // in versionTexts.
    void gpioLines()
    {
        QCOMPARE(gpioLineCount(0x0000), 0);
        QCOMPARE(gpioLineCount(0x0045), 0);
        QCOMPARE(gpioLineCount(0x6001), 8);
        QCOMPARE(gpioLineCount(0x0102), 4);
    }

    void deviceHistory()
    {
        QTemporaryDir dir;
        const QString config = dir.path() + "/configuration";
        device_info record{};
        record.uid = 0xFEDCBA9876543210ull;
        record.uid2 = 51966;
        record.device_type = 132;

        // Neither the directory nor the setting exists yet, so this call must leave no file
        // behind.
        recordDeviceHistory(config, record);
        QVERIFY(!QFile::exists(config + "/DeviceHistory.json"));

        QDir().mkpath(config);
        // The temporary QSettings writes its file when it is destroyed at the end of this
        // statement, so the setting is on disk before the next call.
        QSettings(config + "/Settings.ini", QSettings::IniFormat).setValue("Debug/RecordDeviceHistory", true);
        // An unreadable history starts over, kept aside first; an entry stored with a
        // numeric uid is found again.
        QFile junk(config + "/DeviceHistory.json");
        QVERIFY(junk.open(QIODevice::WriteOnly));
        junk.write("{not json");
        junk.close();
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("DeviceHistory: .* is unreadable; kept as .*unreadable"));
        recordDeviceHistory(config, record);
        QFile kept(config + "/DeviceHistory.json.unreadable");
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("{not json"));
        QJsonArray entries = readHistory(config);
        QCOMPARE(entries.size(), 1);
        QJsonObject entry = entries.at(0).toObject();
        // The uid is stored as text because a JSON number read as a double is exact only up to 53
        // bits, and this one uses all 64.
        QCOMPARE(entry.value("DeviceUID").toString(), QString("18364758544493064720"));
        QCOMPARE(entry.value("DeviceUIDHex").toString(), QString("fedcba9876543210"));
        QCOMPARE(entry.value("DeviceUID32").toString(), QString("51966"));
        QCOMPARE(entry.value("Model").toInt(), 132);
        QVERIFY(QDateTime::fromString(entry.value("Timestamp").toString(), "yyyy-MM-dd HH:mm:ss").isValid());

        // Same uid, different model: the existing entry is updated and no second one is added.
        record.device_type = 123;
        recordDeviceHistory(config, record);
        entries = readHistory(config);
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries.at(0).toObject().value("Model").toInt(), 123);

        // This entry has no DeviceUIDHex, so finding "2a" in it afterwards shows that it was
        // matched by its numeric uid 42 and rewritten in place, with the count still 2.
        QJsonObject numeric{{"DeviceUID", 42.0}, {"Model", 1}};
        entries.append(numeric);
        QFile file(config + "/DeviceHistory.json");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(entries).toJson());
        // Closing flushes the entries to disk before recordDeviceHistory reads them.
        file.close();
        record.uid = 42;
        recordDeviceHistory(config, record);
        entries = readHistory(config);
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries.at(1).toObject().value("DeviceUIDHex").toString(), QString("2a"));
    }
};

// Runs on a QCoreApplication without a GUI, so slots added here must not create widgets or
// windows.
QTEST_GUILESS_MAIN(tst_Identifiers)
#include "tst_identifiers.moc"

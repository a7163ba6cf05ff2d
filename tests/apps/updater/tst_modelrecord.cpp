/*
 * Checks how the model record of an instrument is built, written, kept and erased, using an
 * emulated instrument in place of a real one. Expected records are put together byte by byte,
 * independently of the functions under test. Depending on the root firmware, the record lives in
 * the hardware identity or at the end of a legacy page, and the fixture picks one of the two. A
 * test fills that place, calls the function and then compares the status, the number of write
 * commands and the content read back.
 */
#include "emulatorfixture.h"

#include <deviceapi/hardwaremodel.h>

#include <QTest>

#include <cstring>

using namespace dorvik;

namespace {

QByteArray Bytes(const void *data, size_t size)
{
    return QByteArray(static_cast<const char *>(data), int(size));
}

// The record as the instrument expects it, written out by hand.
QByteArray HandMadeRecord(const char *magic, uint16_t model, uint8_t assigned, uint32_t crc)
{
    QByteArray r(128, '\0');
    std::memcpy(r.data(), magic, 4);
    r[4] = 1;
    r[6] = char(128);
    // Numbers are stored with the low byte first, whatever the host does: model 132 becomes 84 00.
    // The CRC takes the last four bytes, 124 to 127, in the same order.
    r[8] = char(model & 0xFF);
    r[9] = char(model >> 8);
    r[12] = char(assigned);
    for (int i = 0; i < 4; ++i)
        r[124 + i] = char((crc >> (8 * i)) & 0xFF);
    return r;
}

std::vector<uint8_t> IdentityBytes(uint16_t model, const hardware_model_record *stored)
{
    hardware_identity id{};
    id.present = 1;
    id.length = 160;
    id.model = model;
    // With a record the identity is marked as filled; without one it carries erase marks instead.
    // The model outside the record is set separately, so a test can combine model 132 with a
    // record made for 122.
    if (stored) {
        id.state = 1;
        id.stored = 3;
        id.record = *stored;
    } else {
        id.erase_marks[0] = id.erase_marks[1] = 1;
        id.erase_marks[2] = 6;
    }
    const auto *p = reinterpret_cast<const uint8_t *>(&id);
    // Copies the bytes into the vector, so nothing refers to the local structure after the return.
    return {p, p + sizeof id};
}

struct ModelFixture
{
    // newFirmware: root firmware 2.1.0, the record lives in the hardware identity.
    explicit ModelFixture(bool newFirmware)
    {
        // 0x020100 is 2.1.0 and 0x020020 is 2.0.32, the latter with the record in the legacy page.
        emu.core.setRootFirmware(newFirmware ? 0x020100 : 0x020020);
        QVERIFY(emu.connect() == 0);
        emu.core.clearLog();
    }
    // Builds a new list from the log at every call, so a count taken later includes the writes
    // made in between.
    std::vector<std::vector<uint8_t>> writes() const { return Records(emu.core, kHardwareRecordCommand); }

    VirtualClock clock;
    EmulatorFixture emu;
    // Initialised from emu, so it has to stay declared after it.
    device_handle handle = &emu.device;
};

const uint32_t kCrc132 = 0xDCD15726u;
const uint32_t kCrcErase = 0x7D074B0Fu;

} // namespace

class tst_ModelRecord : public QObject
{
    Q_OBJECT
private slots:
    void recordLayoutAndCrc();
    void configWritesOneCommand();
    void configOnStoredRecord_data();
    void configOnStoredRecord();
    void ensure_data();
    void ensure();
    void erase();
};

void tst_ModelRecord::recordLayoutAndCrc()
{
    hardware_model_record record = MakeModelRecord(132);
    QCOMPARE(Bytes(&record, sizeof record), HandMadeRecord("Q7ID", 132, 1, kCrc132));
    const hardware_model_record erase = MakeEraseRecord();
    QCOMPARE(Bytes(&erase, sizeof erase), HandMadeRecord("Q7ER", 0, 0, kCrcErase));
    QVERIFY(ModelRecordIntact(record));
    // Any one bit changed in the first 124 bytes fails the CRC.
    auto *bytes = reinterpret_cast<uint8_t *>(&record);
    // Goes through 992 bits. The second XOR puts the bit back, so there is never more than one
    // wrong bit at a time. The last four bytes are left out because they hold the CRC itself.
    for (int bit = 0; bit < 124 * 8; ++bit) {
        bytes[bit / 8] ^= uint8_t(1u << (bit % 8));
        QVERIFY2(HardwareRecordCrc(record) != kCrc132, qPrintable(QString::number(bit)));
        bytes[bit / 8] ^= uint8_t(1u << (bit % 8));
    }
}

void tst_ModelRecord::configWritesOneCommand()
{
    ModelFixture f(true);
    f.emu.core.setTable(kHardwareIdentityTable, 0, IdentityBytes(132, nullptr));
    QCOMPARE(device_config_hardware_model(&f.handle, 132), 0);

    const auto writes = f.writes();
    QCOMPARE(writes.size(), size_t(1));
    const QByteArray command = Bytes(writes[0].data(), writes[0].size());
    // The command has 8 bytes of header starting with 0x64, the command number 100, then two more
    // bytes and the record at 10 to 137. The rest up to byte 251 must be zero.
    QCOMPARE(command.left(8), QByteArray::fromHex("6400000000000000"));
    QCOMPARE(command.mid(8, 2), QByteArray::fromHex("1f00"));
    QCOMPARE(command.mid(10, 128), HandMadeRecord("Q7ID", 132, 1, kCrc132));
    QCOMPARE(command.mid(138, 252 - 138), QByteArray(252 - 138, '\0'));
    QVERIFY(RecordCrcValid(writes[0].data()));

    hardware_identity identity{};
    // Reads the identity back, which shows that the emulator accepted the command and stored a
    // record valid for model 132.
    QCOMPARE(device_query_hardware_identity(&f.handle, &identity), 0);
    QVERIFY(HardwareRecordValid(identity, 132));
}

void tst_ModelRecord::configOnStoredRecord_data()
{
    QTest::addColumn<int>("asked");
    QTest::addColumn<int>("status");
    QTest::newRow("the stored model") << 132 << 0;
    // A stored record is never overwritten by this call. Asking for the same model succeeds
    // without a write; asking for another one is refused, and the old record would have to be
    // erased first.
    QTest::newRow("another listed model") << 122 << -25;
    QTest::newRow("a model the record does not know") << 124 << 98;
}

void tst_ModelRecord::configOnStoredRecord()
{
    QFETCH(int, asked);
    ModelFixture f(true);
    const hardware_model_record stored = MakeModelRecord(132);
    f.emu.core.setTable(kHardwareIdentityTable, 0, IdentityBytes(132, &stored));
    QTEST(device_config_hardware_model(&f.handle, uint16_t(asked)), "status");
    QVERIFY(f.writes().empty());
    // An unknown model is turned down before the instrument is contacted at all, whereas the other
    // two rows have to read the identity.
    if (asked == 124)
        QVERIFY(f.emu.core.log().empty());
}

void tst_ModelRecord::ensure_data()
{
    QTest::addColumn<bool>("newFirmware");
    QTest::addColumn<QByteArray>("slot"); // identity record (new firmware) or legacy page end; empty: none
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("writes");

    const hardware_model_record r132 = MakeModelRecord(132), r122 = MakeModelRecord(122);
    const QByteArray valid132 = Bytes(&r132, 128), valid122 = Bytes(&r122, 128);
    QByteArray mixed(128, char(0xFF));
    mixed[77] = 0x12;
    QTest::newRow("identity holds the record") << true << valid132 << 0 << 0;
    // Differs from device_config_hardware_model(), which does write into an empty identity.
    // EnsureHardwareModel() fills in a record only on the legacy page.
    QTest::newRow("identity without a record is not filled in") << true << QByteArray() << -25 << 0;
    QTest::newRow("identity with a foreign record") << true << valid122 << -25 << 0;
    QTest::newRow("legacy page holds the record") << false << valid132 << 0 << 0;
    QTest::newRow("blank legacy slot is written") << false << QByteArray(128, char(0xFF)) << 0 << 1;
    QTest::newRow("zeroed legacy slot is written") << false << QByteArray(128, '\0') << 0 << 1;
    // A single byte other than 0xFF is enough for the slot to count as used, so foreign data there
    // is not overwritten.
    QTest::newRow("mixed legacy slot is left alone") << false << mixed << -25 << 0;
    QTest::newRow("legacy record of another model") << false << valid122 << -25 << 0;
}

void tst_ModelRecord::ensure()
{
    QFETCH(bool, newFirmware);
    QFETCH(QByteArray, slot);
    ModelFixture f(newFirmware);
    // The pattern makes neighbouring bytes differ, so a write that moves or clears other parts of
    // the page is noticed. The slot is the last 128 bytes.
    std::vector<uint8_t> page(kLegacyPageSize);
    for (size_t i = 0; i < page.size(); ++i)
        page[i] = uint8_t(i * 7);
    if (newFirmware) {
        hardware_model_record stored{};
        std::memcpy(&stored, slot.constData(), size_t(slot.size()));
        f.emu.core.setTable(kHardwareIdentityTable, 0, IdentityBytes(132, slot.isEmpty() ? nullptr : &stored));
    } else {
        std::memcpy(page.data() + kLegacyPageSize - 128, slot.constData(), 128);
        f.emu.core.setTable(kLegacyPageTable, 0, page);
    }

    uint16_t model = 0;
    QTEST(EnsureHardwareModel(&f.emu.device, &model), "status");
    // The model is reported in the refused rows too, and it is that of the instrument, not that of
    // a foreign record.
    QCOMPARE(model, uint16_t(132));
    QTEST(int(f.writes().size()), "writes");
    if (!newFirmware && f.writes().size() == 1) {
        // The page keeps its other bytes; the slot holds the record now.
        std::vector<uint8_t> now;
        QCOMPARE(DeviceReadTable(&f.emu.device, kLegacyPageTable, 0, now), 0);
        const hardware_model_record r132 = MakeModelRecord(132);
        // Puts the record into the local copy as well, so one comparison covers the slot and the
        // untouched rest.
        std::memcpy(page.data() + kLegacyPageSize - 128, &r132, 128);
        QVERIFY(now == page);
    }
}

void tst_ModelRecord::erase()
{
    ModelFixture f(true);
    const hardware_model_record stored = MakeModelRecord(132);
    f.emu.core.setTable(kHardwareIdentityTable, 0, IdentityBytes(132, &stored));
    QCOMPARE(device_erase_hardware_model(&f.handle), 0);
    QCOMPARE(f.writes().size(), size_t(1));
    // Erasing is itself a write: a record with its own magic and model 0 goes to the same place in
    // the command.
    QCOMPARE(Bytes(f.writes()[0].data() + 10, 128), HandMadeRecord("Q7ER", 0, 0, kCrcErase));
    hardware_identity identity{};
    QCOMPARE(device_query_hardware_identity(&f.handle, &identity), 0);
    QVERIFY(HardwareIdentityErased(identity));
    // Already erased: nothing more is written.
    QCOMPARE(device_erase_hardware_model(&f.handle), 0);
    QCOMPARE(f.writes().size(), size_t(1));

    // With the older firmware there is no identity to erase, so the call is refused and the legacy
    // page is not written.
    ModelFixture legacy(false);
    QCOMPARE(device_erase_hardware_model(&legacy.handle), -25);
    QVERIFY(legacy.writes().empty());
}

QTEST_GUILESS_MAIN(tst_ModelRecord)
#include "tst_modelrecord.moc"

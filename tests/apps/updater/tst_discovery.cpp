/*
 * Checks how a firmware image is picked from a folder by file name. Folder lays out real files, a
 * DiscoveryContext carries the folder, the model number, the a1 flag and the console streams, and
 * FindFirmwareFiles reports success and fills in the path. Names are matched to component and
 * model, then compared by the version parsed from them. SelectFirmwareFile is also called directly
 * with a list, where the order of the names has to be controlled.
 */
#include "capturedoutput.h"

#include <discovery.h>

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

using namespace updater;

namespace {

// A firmware folder with empty files of these names.
struct Folder
{
    // A name ending in a slash becomes a directory, which lets a test offer a folder that looks
    // like an image. The parent path is made first, because opening a file does not create missing
    // directories.
    explicit Folder(const QStringList &names)
    {
        QDir(dir.path()).mkpath("data/firmware");
        for (const QString &name : names) {
            if (name.endsWith('/')) {
                QDir(firmware()).mkpath(name);
                continue;
            }
            // Relies on FirmwareFolder returning a path that ends with a separator, as the name is
            // appended directly.
            QFile file(firmware() + name);
            file.open(QIODevice::WriteOnly);
        }
    }
    QString firmware() const { return QString::fromStdString(FirmwareFolder(dir.path().toStdString())); }

    // Removes the tree when destroyed, so a Folder must outlive the calls that search it.
    QTemporaryDir dir;
};

} // namespace

class tst_Discovery : public QObject
{
    Q_OBJECT
private slots:
    void versions_data();
    void versions();
    void choosesNewestForTheModel_data();
    void choosesNewestForTheModel();
    void equalVersionsDoNotDependOnOrder();
    void nothingWithoutModelOrFolder();
};

// The two parsers differ on purpose in the expected columns: one yields 32-bit numbers, the other
// keeps the text as written.
void tst_Discovery::versions_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("numbers"); // VersionOfFileName, empty when invalid
    QTest::addColumn<QString>("text");    // ParseFirmwareVersion

    QTest::newRow("three parts") << "k37_r1_fpga_1.2.3.img" << "1.2.3" << "1.2.3";
    QTest::newRow("two parts, .jic") << "x_10.0.jic" << "10.0" << "10.0";
    QTest::newRow("upper-case extension") << "x_1.2.IMG" << "1.2" << "";
    QTest::newRow("one number") << "x_1.bin" << "" << "";
    QTest::newRow("no version") << "k37_r1_fpga.img" << "" << "";
    QTest::newRow("other extension") << "x_1.2.3.rpd" << "" << "";
    // 4294967296 is 2^32, one more than a 32-bit part can hold, so the numeric form is invalid.
    // The next row holds the largest value that fits, and its "01" becomes 1 as a number but stays
    // "01" as text.
    QTest::newRow("beyond 32 bits") << "x_4294967296.1.bin" << "" << "4294967296.1";
    QTest::newRow("largest 32-bit part") << "x_4294967295.01.bin" << "4294967295.1" << "4294967295.01";
    // The 9.9 belongs to a folder name and must not be taken for the version.
    QTest::newRow("path with folders") << "/a/b_9.9/q7_bus_2.0.1.img" << "2.0.1" << "2.0.1";
}

void tst_Discovery::versions()
{
    QFETCH(QString, name);
    std::vector<uint32_t> version;
    QStringList numbers;
    // When parsing fails the list stays empty and joins to an empty string, which is how the rows
    // mark an invalid version.
    if (VersionOfFileName(name.toStdString(), version))
        for (uint32_t n : version)
            numbers << QString::number(n);
    QTEST(numbers.join('.'), "numbers");
    QTEST(QString::fromStdString(ParseFirmwareVersion(name.toStdString())), "text");
}

void tst_Discovery::choosesNewestForTheModel_data()
{
    QTest::addColumn<QString>("component");
    QTest::addColumn<int>("model");
    QTest::addColumn<bool>("a1");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QStringList>("skipped");

    // As text 1.2.3 sorts after 1.10.0, as numbers 10 beats 2. The image without a version is
    // reported as skipped.
    QTest::newRow("numeric, not text, order") << "fpga" << 132 << true << "k37_r1_fpga_1.10.0.img"
                                              << QStringList{"k37_r1_fpga.img"};
    // With the flag set the a1 image wins although the plain one has the higher version, 2.0.0
    // against 1.0.0.
    QTest::newRow("identified t52_r0 takes the a1 image") << "fpga" << 122 << true << "t52_r0_a1_fpga_1.0.0.img"
                                                          << QStringList{};
    // The upper-case name must match too, and the path keeps the spelling found on disk.
    QTest::newRow("recovered t52_r0 takes the plain image") << "fpga" << 122 << false << "T52_R0_FPGA_2.0.0.img"
                                                            << QStringList{};
    QTest::newRow("unprefixed package serves every model") << "mcu_root" << 123 << true << "q7_unified_2.1.5.bin"
                                                           << QStringList{};
    QTest::newRow("node") << "mcu_node" << 132 << true << "q7_node_1.0.9.bin" << QStringList{};
    QTest::newRow("unknown component") << "gps" << 132 << true << "" << QStringList{};
}

void tst_Discovery::choosesNewestForTheModel()
{
    QFETCH(QString, component);
    QFETCH(int, model);
    QFETCH(bool, a1);
    // One folder serves every row. Its decoys are a directory named like version 9.0.0, a 9.9.9
    // image for another model and a file that is no image at all.
    const Folder folder({"k37_r1_fpga_1.2.3.img", "k37_r1_fpga_1.10.0.img", "k37_r1_fpga.img",
                         "k37_r1_fpga_9.0.0.img/", "t52_r1_fpga_9.9.9.img", "t52_r0_a1_fpga_1.0.0.img",
                         "T52_R0_FPGA_2.0.0.img", "q7_unified_2.1.5.bin", "k37_r1_mcu_root_2.0.40.bin",
                         "t52_r1_mcu_root_2.0.99.bin", "q7_node_1.0.9.bin", ".gitkeep"});
    CapturedOutput console;
    const DiscoveryContext context{folder.firmware().toStdString(), uint16_t(model), a1, {stdin, console.out}};
    std::string path;
    const bool found = FindFirmwareFiles(component.toStdString(), path, context);
    QFETCH(QString, chosen);
    QCOMPARE(found, !chosen.isEmpty());
    if (found)
        QCOMPARE(QString::fromStdString(path), folder.firmware() + chosen);
    QStringList skipped;
    // Keeps what follows the first ": " of each console line, leaving the bare file name to
    // compare.
    for (const QString &line : QString::fromUtf8(console.text()).split('\n', Qt::SkipEmptyParts))
        skipped << line.section(": ", 1);
    QTEST(skipped, "skipped");
}

// Missing parts count as zero, so two names tie and 1.1.9 loses. Running the list forwards and
// reversed proves that the tie is settled by the names and not by their position.
void tst_Discovery::equalVersionsDoNotDependOnOrder()
{
    CapturedOutput console;
    const DiscoveryContext context{"", 132, true, {stdin, console.out}};
    std::vector<std::string> names = {"Q7_EIO_1.2.bin", "q7_eio_1.2.0.bin", "q7_eio_1.1.9.bin"};
    for (int turn = 0; turn < 2; ++turn) {
        std::string path;
        QVERIFY(SelectFirmwareFile(names, names, path, "eio", context));
        // 1.2 and 1.2.0 are equal; "q7_eio_1.2.bin" is the greater lower-cased name.
        QCOMPARE(path, std::string("Q7_EIO_1.2.bin"));
        std::reverse(names.begin(), names.end());
    }
}

void tst_Discovery::nothingWithoutModelOrFolder()
{
    const Folder folder({"q7_bus_1.0.0.img"});
    const DiscoveryContext unknownModel{folder.firmware().toStdString(), 124, true, {stdin, stdout}};
    const DiscoveryContext noFolder{folder.dir.filePath("none/").toStdString(), 132, true, {stdin, stdout}};
    // The same file is found with a known model and an existing folder, so the two failures above
    // come from their contexts and not from the file.
    const DiscoveryContext known{folder.firmware().toStdString(), 132, true, {stdin, stdout}};
    std::string path;
    QVERIFY(!FindFirmwareFiles("bus", path, unknownModel));
    QVERIFY(!FindFirmwareFiles("bus", path, noFolder));
    QVERIFY(FindFirmwareFiles("bus", path, known));
}

// No widgets are used, so a core application is enough and the test runs without a display.
QTEST_GUILESS_MAIN(tst_Discovery)
#include "tst_discovery.moc"

/*
 * Checks the translator that loads texts for a language either from a spreadsheet table or from a
 * compiled message file. Small workbooks are assembled in memory as a map of part names to XML,
 * zipped into a temporary folder and handed to loadFile. The result is then looked up with tr,
 * which needs the translator installed in the application, or directly with translate. Tests that
 * install a translator remove it at their end, because the application object is shared by the
 * tests. Failing loads must return false, give a warning and leave the translator empty.
 */
#include "buildfolders.h"

#include <utils/translator.h>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A workbook of the given parts; the first sheet is "worksheets/sheet1.xml" in "xl".
bool writeWorkbook(const QString &path, const QMap<QString, QByteArray> &parts)
{
    // Each map entry becomes one zip entry, in the order of the names. The result is false if the
    // archive can't be created or an entry is not written in full.
    QuaZip zip(path);
    if (!zip.open(QuaZip::mdCreate))
        return false;
    for (auto it = parts.cbegin(); it != parts.cend(); ++it) {
        QuaZipFile file(&zip);
        if (!file.open(QIODevice::WriteOnly, QuaZipNewInfo(it.key())) || file.write(it.value()) != it.value().size())
            return false;
        // An archive takes one entry at a time, so this one is closed before the next is opened.
        file.close();
    }
    zip.close();
    // The archive's directory is written on closing, so the error state is read only after that.
    return zip.getZipError() == 0;
}

// Builds the parts a reader follows to reach the sheet: the workbook names the relation rId3, the
// relations file maps that to the sheet's path, and the sheet holds the given rows. The rows and
// strings go in as raw XML without escaping, which lets a test pass in broken markup.
QMap<QString, QByteArray> workbookParts(const QByteArray &sheetRows, const QByteArray &sharedStrings)
{
    QMap<QString, QByteArray> parts;
    parts[QStringLiteral("xl/workbook.xml")] =
        "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\""
        " xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
        "<sheets><sheet name=\"Texts\" sheetId=\"1\" r:id=\"rId3\"/></sheets></workbook>";
    // The relation to the styles comes first on purpose: a reader that took the first relation
    // instead of matching the id would miss the sheet.
    parts[QStringLiteral("xl/_rels/workbook.xml.rels")] =
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"styles\" Target=\"styles.xml\"/>"
        "<Relationship Id=\"rId3\" Type=\"worksheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>";
    parts[QStringLiteral("xl/worksheets/sheet1.xml")] =
        "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>" + sheetRows
        + "</sheetData></worksheet>";
    // A null array leaves the part out, for tables with inline strings only. An empty array that
    // is not null would still make a part without entries.
    if (!sharedStrings.isNull())
        parts[QStringLiteral("xl/sharedStrings.xml")] =
            "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">" + sharedStrings + "</sst>";
    return parts;
}

// The file of a case that has none.
const char kNoFile[] = "<no file>";

} // namespace

// The Chinese table compiled from translations/Language_cn.ts lies in KESTRAVA_QM_DIR.
class tst_Translator : public QObject
{
    Q_OBJECT
private slots:
    void languagesAndSettingValues_data();
    void languagesAndSettingValues();
    void currentLanguageTakesNamesAndValues();
    void loadsTheColumnOfTheLanguageFromATable();
    void farApartCellsCostNoMoreThanTheyHold();
    void englishTakesOnlyTheDisplayFormsOfKeys_data();
    void englishTakesOnlyTheDisplayFormsOfKeys();
    void tablesThatCannotServeFail_data();
    void tablesThatCannotServeFail();
    void loadsTheMessageFileBesideAPath();
    void missingMessageFileLeavesSourceTexts();
    void newestTranslatorIsTheInstance();

private:
    // Relies on the order of languages(): English first, Chinese second. languagesAndSettingValues
    // checks the count and the first entry.
    static QString chinese() { return Utils::Translator::languages().at(1); }
};

void tst_Translator::languagesAndSettingValues_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("settingValue");
    QTest::newRow("English by name") << "English" << "en";
    // Names and values are matched without regard to case, and blanks around them are dropped.
    // Text that fits neither gives an empty value.
    QTest::newRow("English by value, any case") << "EN" << "en";
    QTest::newRow("Chinese by name") << chinese() << "cn";
    QTest::newRow("Chinese by value with blanks") << " cn " << "cn";
    QTest::newRow("unknown") << "Klingon" << QString();
    QTest::newRow("empty") << QString() << QString();
}

void tst_Translator::languagesAndSettingValues()
{
    QFETCH(QString, language);
    QFETCH(QString, settingValue);
    QCOMPARE(Utils::Translator::languages().size(), 2);
    QCOMPARE(Utils::Translator::languages().first(), QStringLiteral("English"));
    QCOMPARE(Utils::Translator::settingValueForLanguage(language), settingValue);
}

void tst_Translator::currentLanguageTakesNamesAndValues()
{
    Utils::Translator translator;
    QCOMPARE(translator.currentLanguage(), QStringLiteral("English"));
    QVERIFY(translator.setCurrentLanguage(QStringLiteral("cn")));
    QCOMPARE(translator.currentLanguage(), chinese());
    QVERIFY(!translator.setCurrentLanguage(QStringLiteral("Klingon")));
    // A refused language must leave the previous one in place.
    QCOMPARE(translator.currentLanguage(), chinese());
    QVERIFY(translator.setCurrentLanguage(QStringLiteral("english")));
    QCOMPARE(translator.currentLanguage(), QStringLiteral("English"));
}

void tst_Translator::loadsTheColumnOfTheLanguageFromATable()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Language.xlsx"));
    // Shared strings (one in rich-text runs with a phonetic guide), an inline
    // string, a skipped row and cell, a number, and a row without references.
    const QByteArray shared =
        "<si><t>Source</t></si><si><t>English</t></si><si><t>CN</t></si><si><t>Localization</t></si>"
        "<si><t>zh_CN</t></si><si><r><t>Op</t></r><r><rPr><b/></rPr><t>en</t></r></si>"
        "<si><r><t>\xe6\x89\x93\xe5\xbc\x80</t></r><rPh sb=\"0\" eb=\"1\"><t>da kai</t></rPh></si>";
    // Cells of type "s" hold an index into the shared strings, counted from 0. A4 has 5, whose
    // runs "Op" and "en" join to "Open", and C4 has 6, the Chinese text, from which the phonetic
    // "da kai" must be left out. Row 3 and cell B2 are missing, so positions must come from the
    // references. In the last row, which has none, the empty cell holds the place of column B.
    const QByteArray rows =
        "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c>"
        "<c r=\"C1\" t=\"s\"><v>2</v></c></row>"
        "<row r=\"2\"><c r=\"A2\" t=\"s\"><v>3</v></c><c r=\"C2\" t=\"s\"><v>4</v></c></row>"
        "<row r=\"4\"><c r=\"A4\" t=\"s\"><v>5</v></c><c r=\"C4\" t=\"s\"><v>6</v></c></row>"
        "<row r=\"5\"><c r=\"A5\" t=\"inlineStr\"><is><t>Close</t></is></c><c r=\"B5\" t=\"inlineStr\"><is><t>Close</t></is></c></row>"
        "<row r=\"6\"><c r=\"A6\"><v>42</v></c><c r=\"C6\" t=\"str\"><v>forty-two</v></c></row>"
        "<row><c t=\"inlineStr\"><is><t>Save</t></is></c><c/><c t=\"inlineStr\"><is><t>\xe4\xbf\x9d\xe5\xad\x98</t></is></c></row>";
    QVERIFY(writeWorkbook(path, workbookParts(rows, shared)));

    Utils::Translator translator;
    // The column is headed "CN" while the language is given by its name, so the match goes through
    // the setting value "cn" and ignores case.
    QVERIFY(translator.loadFile(path, chinese()));
    QVERIFY(!translator.isEmpty());
    QCoreApplication::installTranslator(&translator);
    QCOMPARE(tr("Localization"), QStringLiteral("zh_CN"));
    QCOMPARE(tr("Open"), QString::fromUtf8("\xe6\x89\x93\xe5\xbc\x80"));
    // Row 5 has no cell in column C, so the lookup finds nothing and tr falls back to the source
    // text.
    QCOMPARE(tr("Close"), QStringLiteral("Close")); // no Chinese text
    // A plain number serves as source text by its digits, and a cell of type "str" carries its
    // text directly instead of an index.
    QCOMPARE(tr("42"), QStringLiteral("forty-two"));
    QCOMPARE(tr("Save"), QString::fromUtf8("\xe4\xbf\x9d\xe5\xad\x98"));
    // The table holds in every context.
    QCOMPARE(QCoreApplication::translate("Core::Internal::MainWindow", "Open"), QString::fromUtf8("\xe6\x89\x93\xe5\xbc\x80"));

    // Loading again replaces the texts of a translator that is already installed. "Open" has no
    // English cell, so the source text shows again.
    QVERIFY(translator.loadFile(path, QStringLiteral("English")));
    QCOMPARE(tr("Open"), QStringLiteral("Open"));
    QCoreApplication::removeTranslator(&translator);
}

void tst_Translator::englishTakesOnlyTheDisplayFormsOfKeys_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("periodInEnglish");
    QTest::newRow("English column") << QStringLiteral("english.xlsx") << QStringLiteral("Period");
    QTest::newRow("no English column") << QStringLiteral("chinese.xlsx") << QStringLiteral("Period_Arb");
    // For English a missing table is no failure: loadFile must still return true, and the key is
    // shown as it is. For Chinese the same case fails, as tablesThatCannotServeFail shows.
    QTest::newRow("no table") << QStringLiteral("missing.xlsx") << QStringLiteral("Period_Arb");
    QTest::newRow("the shipped table") << TestSupport::builtPath(QStringLiteral(KESTRAVA_SHIPPED_TABLE)) << QStringLiteral("Period");
}

void tst_Translator::englishTakesOnlyTheDisplayFormsOfKeys()
{
    QFETCH(QString, path);
    QFETCH(QString, periodInEnglish);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Builds a row without references, so the cells count from column A. A null third argument
    // leaves out the English cell, and in the heading row this removes the whole column.
    const auto row = [](const char *source, const char *chinese, const char *english) {
        QByteArray cells = QByteArray("<c t=\"inlineStr\"><is><t>") + source + "</t></is></c><c t=\"inlineStr\"><is><t>"
                + chinese + "</t></is></c>";
        if (english)
            cells += QByteArray("<c t=\"inlineStr\"><is><t>") + english + "</t></is></c>";
        return "<row>" + cells + "</row>";
    };
    // This row has no English cell, so its source text must stay visible even where the table has
    // an English column.
    const QByteArray open = row("Open", "\xe6\x89\x93\xe5\xbc\x80", nullptr);
    const QByteArray period = row("Period_Arb", "\xe5\x91\xa8\xe6\x9c\x9f", "Period");
    QVERIFY(writeWorkbook(dir.filePath(QStringLiteral("english.xlsx")),
                          workbookParts(row("Source", "cn", "English") + open + period, QByteArray())));
    QVERIFY(writeWorkbook(dir.filePath(QStringLiteral("chinese.xlsx")),
                          workbookParts(row("Source", "cn", nullptr) + open + row("Period_Arb", "x", nullptr),
                                        QByteArray())));

    Utils::Translator translator;
    // Bare file names land in the temporary folder, while filePath returns an absolute path
    // unchanged.
    QVERIFY(translator.loadFile(QDir(dir.path()).filePath(path), QStringLiteral("English")));
    QCoreApplication::installTranslator(&translator);
    QCOMPARE(tr("Period_Arb"), periodInEnglish);
    QCOMPARE(tr("Open"), QStringLiteral("Open"));
    // The two tables built here have no such row, and the expected text is the same for the
    // shipped one: in English the key stays as it is.
    QCOMPARE(tr("Localization"), QStringLiteral("Localization"));
    QCoreApplication::removeTranslator(&translator);
}

void tst_Translator::farApartCellsCostNoMoreThanTheyHold()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Language.xlsx"));
    // Each row holds one cell in the last column, as far from column A as the format
    // allows (padded rows would take gigabytes); the language's column is that last
    // one, and the last row is the format's last.
    QByteArray rows = "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Source</t></is></c>"
                      "<c r=\"XFD1\" t=\"inlineStr\"><is><t>cn</t></is></c></row>";
    // XFD is column 16384. Padding these 50000 rows to full width would make about 819 million
    // cells. None of them has a source text in column A, so their values must not turn into
    // translations.
    for (int row = 2; row <= 50001; ++row)
        rows += QByteArray("<row><c r=\"XFD") + QByteArray::number(row) + "\"><v>1</v></c></row>";
    rows += "<row r=\"1048576\"><c r=\"A1048576\" t=\"inlineStr\"><is><t>Open</t></is></c>"
            "<c r=\"XFD1048576\" t=\"inlineStr\"><is><t>\xe6\x89\x93\xe5\xbc\x80</t></is></c></row>";
    QVERIFY(writeWorkbook(path, workbookParts(rows, QByteArray())));

    Utils::Translator translator;
    QVERIFY(translator.loadFile(path, QStringLiteral("cn")));
    // Asks the translator directly, so it doesn't have to be installed. Only the very last row
    // holds a text, so finding it shows that the whole sheet was read.
    QCOMPARE(translator.translate("tst_Translator", "Open"), QString::fromUtf8("\xe6\x89\x93\xe5\xbc\x80"));
}

void tst_Translator::tablesThatCannotServeFail_data()
{
    QTest::addColumn<QByteArray>("file"); // empty: a workbook from parts below
    QTest::addColumn<QStringList>("dropParts");
    QTest::addColumn<QByteArray>("rows");
    QTest::addColumn<QString>("warning");
    // A table that would load for "cn", so the rows that use it can fail only through the file or
    // part that is spoilt.
    const QByteArray goodRows = "<row><c t=\"inlineStr\"><is><t>Source</t></is></c><c t=\"inlineStr\"><is><t>cn</t></is></c></row>"
                                "<row><c t=\"inlineStr\"><is><t>Open</t></is></c><c t=\"inlineStr\"><is><t>X</t></is></c></row>";
    QTest::newRow("no column for the language")
        << QByteArray() << QStringList()
        << QByteArray("<row><c t=\"inlineStr\"><is><t>Source</t></is></c><c t=\"inlineStr\"><is><t>English</t></is></c></row>")
        << "has no column for \"cn\"";
    QTest::newRow("not a zip") << QByteArray("plain text") << QStringList() << goodRows << "is not a workbook";
    QTest::newRow("no workbook part") << QByteArray() << QStringList{QStringLiteral("xl/workbook.xml")} << goodRows
                                      << "has no sheet";
    // The workbook still names the sheet, but the part it points to is gone. The warning is the
    // same as for no workbook at all.
    QTest::newRow("sheet part missing") << QByteArray() << QStringList{QStringLiteral("xl/worksheets/sheet1.xml")}
                                        << goodRows << "has no sheet";
    // The closing tag of "is" is missing. Only the start of the warning is given, since the rest
    // is the parser's own wording.
    QTest::newRow("broken sheet XML") << QByteArray() << QStringList()
                                      << QByteArray("<row><c t=\"inlineStr\"><is><t>Open</t></c></row>") << "Language.xlsx: ";
    // ZZZ is column 26 * 676 + 26 * 26 + 26 = 18278, past the limit of 16384.
    QTest::newRow("column beyond the format") << QByteArray() << QStringList()
                                              << QByteArray("<row><c r=\"ZZZ1\" t=\"inlineStr\"><is><t>x</t></is></c></row>")
                                              << "has too many columns";
    QTest::newRow("missing") << QByteArray(kNoFile) << QStringList() << goodRows << "Language.xlsx is missing";
}

void tst_Translator::tablesThatCannotServeFail()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, dropParts);
    QFETCH(QByteArray, rows);
    QFETCH(QString, warning);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Language.xlsx"));
    // Nothing is written here, so the path stays free. This test has to come before the last
    // branch, which would otherwise write the marker text to the file.
    if (file == kNoFile) {
    } else if (file.isEmpty()) {
        // The rows use inline strings, so no shared strings are passed and that part is left out.
        QMap<QString, QByteArray> parts = workbookParts(rows, QByteArray());
        for (const QString &part : dropParts)
            parts.remove(part);
        QVERIFY(writeWorkbook(path, parts));
    } else {
        // The file object ends with this block, which flushes and closes the file before the
        // translator reads it.
        QFile plain(path);
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.write(file);
    }

    Utils::Translator translator;
    // The warning is escaped because it is plain text, and its dots would otherwise match any
    // character. The message must be announced before the load that gives it.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^No translation loaded: .*")
                                                          + QRegularExpression::escape(warning)));
    QVERIFY(!translator.loadFile(path, QStringLiteral("cn")));
    QVERIFY(translator.isEmpty());
    // A direct lookup in an empty translator gives an empty string. The fall back to the source
    // text is made by tr, not by the translator.
    QCOMPARE(translator.translate("tst_Translator", "Open"), QString());
}

void tst_Translator::loadsTheMessageFileBesideAPath()
{
    // The path has no ending and serves only as a base: the language's value and ".qm" are added
    // to it, which gives "Language_cn.qm".
    const QString table = TestSupport::builtPath(QStringLiteral(KESTRAVA_QM_DIR "/Language"));
    QCOMPARE(Utils::Translator::messageFilePath(table, QStringLiteral("cn")),
             TestSupport::builtPath(QStringLiteral(KESTRAVA_QM_DIR "/Language_cn.qm")));

    Utils::Translator translator;
    QVERIFY(translator.loadFile(table, chinese()));
    QVERIFY(!translator.isEmpty());
    QCoreApplication::installTranslator(&translator);
    QCOMPARE(tr("Localization"), QStringLiteral("zh_CN"));
    QCOMPARE(tr("Open"), QString::fromUtf8("\xe6\x89\x93\xe5\xbc\x80"));
    QCOMPARE(tr("Not in the table"), QStringLiteral("Not in the table"));

    // Back to the source language: no file, no translated texts.
    QVERIFY(translator.loadFile(table, QStringLiteral("English")));
    // English needs no message file, so the load succeeds and yet leaves the translator empty.
    // Success and isEmpty are therefore separate questions.
    QVERIFY(translator.isEmpty());
    QCOMPARE(tr("Open"), QStringLiteral("Open"));

    // A .qm path is read as it is.
    QVERIFY(translator.loadFile(TestSupport::builtPath(QStringLiteral(KESTRAVA_QM_DIR "/Language_cn.qm")), QStringLiteral("cn")));
    QCOMPARE(tr("Open"), QString::fromUtf8("\xe6\x89\x93\xe5\xbc\x80"));
    QCoreApplication::removeTranslator(&translator);
}

void tst_Translator::missingMessageFileLeavesSourceTexts()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Utils::Translator translator;
    // A good load comes first, so that the failing one has texts to drop.
    QVERIFY(translator.loadFile(TestSupport::builtPath(QStringLiteral(KESTRAVA_QM_DIR "/Language")), QStringLiteral("cn")));
    QCoreApplication::installTranslator(&translator);

    // A failed load drops what was loaded before.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^No translation loaded from .*Language_cn\\.qm$")));
    QVERIFY(!translator.loadFile(dir.filePath(QStringLiteral("Language")), QStringLiteral("cn")));
    QVERIFY(translator.isEmpty());
    QCOMPARE(tr("Open"), QStringLiteral("Open"));

    // The name is the one a lookup for "cn" would expect, but the content is no message file, so
    // the load gets as far as reading it and fails there.
    QFile broken(dir.filePath(QStringLiteral("Language_cn.qm")));
    QVERIFY(broken.open(QIODevice::WriteOnly));
    broken.write("not a message file");
    broken.close();
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^No translation loaded from ")));
    QVERIFY(!translator.loadFile(broken.fileName(), QStringLiteral("cn")));
    QCOMPARE(tr("Open"), QStringLiteral("Open"));

    QTest::ignoreMessage(QtWarningMsg, "Unknown language \"Klingon\"");
    // An unknown language is refused with a warning of its own, not the one about a file that did
    // not load.
    QVERIFY(!translator.loadFile(broken.fileName(), QStringLiteral("Klingon")));
    QCoreApplication::removeTranslator(&translator);
}

void tst_Translator::newestTranslatorIsTheInstance()
{
    // With no translator alive in the tests, instance() still returns one, set to English.
    Utils::Translator *fallback = Utils::Translator::instance();
    QVERIFY(fallback);
    QCOMPARE(fallback->currentLanguage(), QStringLiteral("English"));
    {
        Utils::Translator newer;
        QCOMPARE(Utils::Translator::instance(), &newer);
    }
    // When the newer translator is destroyed it gives up its place, so callers get the earlier one
    // back and not a dangling pointer.
    QCOMPARE(Utils::Translator::instance(), fallback);
}

QTEST_GUILESS_MAIN(tst_Translator)
#include "tst_translator.moc"

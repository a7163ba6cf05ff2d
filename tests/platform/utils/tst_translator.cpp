#include <utils/translator.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// The Chinese table compiled from translations/Language_cn.ts lies in KESTRAVA_QM_DIR.
class tst_Translator : public QObject
{
    Q_OBJECT
private slots:
    void languagesAndSettingValues_data();
    void languagesAndSettingValues();
    void currentLanguageTakesNamesAndValues();
    void loadsTheMessageFileBesideTheTable();
    void missingMessageFileLeavesSourceTexts();
    void newestTranslatorIsTheInstance();

private:
    static QString chinese() { return Utils::Translator::languages().at(1); }
};

void tst_Translator::languagesAndSettingValues_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("settingValue");
    QTest::newRow("English by name") << "English" << "en";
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
    QCOMPARE(translator.currentLanguage(), chinese());
    QVERIFY(translator.setCurrentLanguage(QStringLiteral("english")));
    QCOMPARE(translator.currentLanguage(), QStringLiteral("English"));
}

void tst_Translator::loadsTheMessageFileBesideTheTable()
{
    const QString table = QStringLiteral(KESTRAVA_QM_DIR "/Language.xlsx");
    QCOMPARE(Utils::Translator::messageFilePath(table, QStringLiteral("cn")),
             QStringLiteral(KESTRAVA_QM_DIR "/Language_cn.qm"));

    Utils::Translator translator;
    QVERIFY(translator.loadFile(table, chinese()));
    QVERIFY(!translator.isEmpty());
    QCoreApplication::installTranslator(&translator);
    QCOMPARE(tr("Localization"), QStringLiteral("zh_CN"));
    QCOMPARE(tr("Open"), QString::fromUtf8("\xe6\x89\x93\xe5\xbc\x80"));
    QCOMPARE(tr("Not in the table"), QStringLiteral("Not in the table"));

    // Back to the source language: no file, no translated texts.
    QVERIFY(translator.loadFile(table, QStringLiteral("English")));
    QVERIFY(translator.isEmpty());
    QCOMPARE(tr("Open"), QStringLiteral("Open"));

    // A .qm path is read as it is.
    QVERIFY(translator.loadFile(QStringLiteral(KESTRAVA_QM_DIR "/Language_cn.qm"), QStringLiteral("cn")));
    QCOMPARE(tr("Open"), QString::fromUtf8("\xe6\x89\x93\xe5\xbc\x80"));
    QCoreApplication::removeTranslator(&translator);
}

void tst_Translator::missingMessageFileLeavesSourceTexts()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Utils::Translator translator;
    QVERIFY(translator.loadFile(QStringLiteral(KESTRAVA_QM_DIR "/Language.xlsx"), QStringLiteral("cn")));
    QCoreApplication::installTranslator(&translator);

    // A failed load drops what was loaded before.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^No translation loaded from .*Language_cn\\.qm$")));
    QVERIFY(!translator.loadFile(dir.filePath(QStringLiteral("Language.xlsx")), QStringLiteral("cn")));
    QVERIFY(translator.isEmpty());
    QCOMPARE(tr("Open"), QStringLiteral("Open"));

    QFile broken(dir.filePath(QStringLiteral("Language_cn.qm")));
    QVERIFY(broken.open(QIODevice::WriteOnly));
    broken.write("not a message file");
    broken.close();
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^No translation loaded from ")));
    QVERIFY(!translator.loadFile(broken.fileName(), QStringLiteral("cn")));
    QCOMPARE(tr("Open"), QStringLiteral("Open"));

    QTest::ignoreMessage(QtWarningMsg, "Unknown language \"Klingon\"");
    QVERIFY(!translator.loadFile(broken.fileName(), QStringLiteral("Klingon")));
    QCoreApplication::removeTranslator(&translator);
}

void tst_Translator::newestTranslatorIsTheInstance()
{
    Utils::Translator *fallback = Utils::Translator::instance();
    QVERIFY(fallback);
    QCOMPARE(fallback->currentLanguage(), QStringLiteral("English"));
    {
        Utils::Translator newer;
        QCOMPARE(Utils::Translator::instance(), &newer);
    }
    QVERIFY(Utils::Translator::instance());
    QCOMPARE(Utils::Translator::instance()->currentLanguage(), QStringLiteral("English"));
}

QTEST_GUILESS_MAIN(tst_Translator)
#include "tst_translator.moc"

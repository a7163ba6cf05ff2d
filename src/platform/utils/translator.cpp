/*
 * Answers translation lookups from one of two stores, chosen by m_source: the hash that readTable
 * fills from a spreadsheet, or the message file held by the base QTranslator. loadFile resets the
 * choice, resolves the language through kLanguages and picks the store by the path's extension;
 * translate and isEmpty then follow m_source. The current language is separate state: loadFile
 * does not set it and setCurrentLanguage loads no texts, so switching language takes both calls.
 */
#include "translator.h"

#include "fileutils.h"
#include "xlsxsheet.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QMap>

#include <memory>

namespace Utils {

namespace {

struct Language
{
    const char *name;
    const char *settingValue;
};

// The order matters: the first entry is taken as the source language and as the constructor's
// default, and languages() lists the entries as they stand here.
const Language kLanguages[] = {
    {"English", "en"},
    {"\xe7\xae\x80\xe4\xbd\x93\xe4\xb8\xad\xe6\x96\x87", "cn"}, // Simplified Chinese, in its own script
};

// Ignores case and surrounding blanks, so " EN " finds English. The result points into the static
// table, which lets callers compare languages by address; it is null for an unknown one.
const Language *findLanguage(const QString &language)
{
    const QString key = language.trimmed();
    for (const Language &entry : kLanguages) {
        if (key.compare(QString::fromUtf8(entry.name), Qt::CaseInsensitive) == 0
                || key.compare(QLatin1String(entry.settingValue), Qt::CaseInsensitive) == 0)
            return &entry;
    }
    return nullptr;
}

bool isSourceLanguage(const Language *language)
{
    return language == &kLanguages[0];
}

Translator *s_translator = nullptr;

} // namespace

Translator::Translator(QObject *parent)
    : QTranslator(parent)
    , m_current(QString::fromUtf8(kLanguages[0].name))
{
    s_translator = this;
}

Translator::~Translator()
{
    // After the newest translator goes, instance() turns to the fallback, not to an older
    // translator that may still exist.
    if (s_translator == this)
        s_translator = nullptr;
}

Translator *Translator::instance()
{
    if (!s_translator) {
        // Lives to the end of the process, as the application's translator does.
        static std::unique_ptr<Translator> fallback;
        // The constructor registers the fallback when it is first made. If another translator has
        // come and gone since, the existing fallback is registered again below.
        if (!fallback)
            fallback = std::make_unique<Translator>();
        s_translator = fallback.get();
    }
    return s_translator;
}

QStringList Translator::languages()
{
    QStringList names;
    for (const Language &entry : kLanguages)
        names.append(QString::fromUtf8(entry.name));
    return names;
}

QString Translator::settingValueForLanguage(const QString &language)
{
    const Language *entry = findLanguage(language);
    return entry ? QLatin1String(entry->settingValue) : QString();
}

bool Translator::setCurrentLanguage(const QString &language)
{
    const Language *entry = findLanguage(language);
    if (!entry)
        return false;
    m_current = QString::fromUtf8(entry->name);
    return true;
}

QString Translator::messageFilePath(const QString &path, const QString &language)
{
    const Language *entry = findLanguage(language);
    if (!entry || isSourceLanguage(entry))
        return QString();
    // For "cn", "lang/app.v2.ts" gives "lang/app.v2_cn.qm": just the last suffix is replaced. A
    // path that already ends in .qm is returned without a language part.
    const QFileInfo info(path);
    if (info.suffix().compare(QLatin1String("qm"), Qt::CaseInsensitive) == 0)
        return info.filePath();
    return info.dir().filePath(info.completeBaseName() + QLatin1Char('_') + QLatin1String(entry->settingValue)
                               + QStringLiteral(".qm"));
}

bool Translator::loadFile(const QString &path, const QString &language)
{
    // Reset before anything can fail, so no texts of the previous language answer after a failed
    // load. With Source::None, translate does not ask the base class, even if it still holds an
    // earlier message file.
    m_source = Source::None;
    m_table.clear();
    const Language *entry = findLanguage(language);
    if (!entry) {
        qWarning().noquote() << QStringLiteral("Unknown language \"%1\"").arg(language);
        return false;
    }
    const bool isTable = QFileInfo(path).suffix().compare(QLatin1String("xlsx"), Qt::CaseInsensitive) == 0;
    if (isSourceLanguage(entry)) {
        // Source texts stand as they are, except keys such as "Period_Arb" whose
        // display form the table's English column gives; without it, nothing to say.
        QString ignored;
        // readTable fills the hash only after its checks have passed; on failure it stays empty
        // and m_source stays None.
        if (isTable && QFileInfo::exists(path) && readTable(path, language, &m_table, &ignored))
            m_source = Source::Table;
        return true;
    }
    if (isTable) {
        QString error;
        if (!readTable(path, language, &m_table, &error)) {
            qWarning().noquote() << QStringLiteral("No translation loaded: %1; the texts stay English").arg(error);
            return false;
        }
        m_source = Source::Table;
        return true;
    }

    const QString file = messageFilePath(path, language);
    // A failed load leaves the base translator empty.
    if (QTranslator::load(file)) {
        m_source = Source::MessageFile;
        return true;
    }
    qWarning().noquote() << QStringLiteral("No translation loaded from %1").arg(file);
    return false;
}

QString Translator::tablePath()
{
    return FileUtils::configurationPath(QStringLiteral("Language.xlsx"));
}

bool Translator::tableOffers(const QString &path, const QString &language, QString *reason)
{
    const Language *entry = findLanguage(language);
    if (entry && isSourceLanguage(entry))
        return true;
    QHash<QString, QString> table;
    QString error;
    // An empty error means success from here on. The unknown language has to be caught before
    // readTable, which relies on a known one.
    if (!entry)
        error = tr("%1 is not a language of this program").arg(language);
    else if (readTable(path, language, &table, &error) && table.isEmpty())
        error = tr("%1 holds no texts for %2").arg(QDir::toNativeSeparators(path), language);
    if (reason)
        *reason = error;
    return error.isEmpty();
}

// The language must be known: for an unknown one entry would be null and match the first heading
// that names no language. error must not be null either, because the missing-column branch writes
// to it untested; loadFile therefore passes a string even where it ignores the message.
bool Translator::readTable(const QString &path, const QString &language, QHash<QString, QString> *table,
                           QString *error)
{
    table->clear();
    QVector<Internal::XlsxCell> cells;
    if (!Internal::readFirstXlsxSheet(path, &cells, error))
        return false;
    // Only the source column and the language's are kept, so the work follows the
    // cells the file holds, not how far apart they stand.
    const Language *entry = findLanguage(language);
    int column = -1;
    for (const Internal::XlsxCell &cell : qAsConst(cells)) {
        // Row 0 holds the headings and column 0 the source texts. The leftmost match wins whatever
        // order the cells come in: with "cn" in columns 2 and 4, column 2 is taken.
        if (cell.row == 0 && cell.column > 0 && findLanguage(cell.text) == entry
                && (column < 0 || cell.column < column))
            column = cell.column;
    }
    if (column < 0) {
        *error = tr("%1 has no column for \"%2\"").arg(QDir::toNativeSeparators(path), language);
        return false;
    }
    // By row, so that a later row of the same source text wins.
    QMap<int, QString> sources;
    QMap<int, QString> translations;
    for (const Internal::XlsxCell &cell : qAsConst(cells)) {
        if (cell.row == 0)
            continue;
        if (cell.column == 0)
            sources.insert(cell.row, cell.text);
        else if (cell.column == column)
            translations.insert(cell.row, cell.text);
    }
    // Joins the two columns by row number. A translation without a source text is skipped, and so
    // is an empty one, which therefore does not replace an earlier row: "Open" translated in row 3
    // and left blank in row 9 keeps the text of row 3.
    for (auto it = translations.cbegin(); it != translations.cend(); ++it) {
        const QString source = sources.value(it.key());
        if (!source.isEmpty() && !it.value().isEmpty())
            table->insert(source, it.value());
    }
    return true;
}

QString Translator::qtTranslationsPath()
{
    return QDir::cleanPath(QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("translations")));
}

bool Translator::loadQtTranslation(QTranslator *qt, const QString &folder) const
{
    // Looked up like any other text, so loadFile has to come first; with nothing loaded the answer
    // is empty and this returns false without a warning.
    const QString locale = translate(nullptr, "Localization");
    if (locale.isEmpty())
        return false;
    const QString name = QStringLiteral("qt_") + locale;
    if (qt->load(name, folder))
        return true;
    qWarning().noquote() << QStringLiteral("Qt's own texts stay English: no %1.qm in %2")
                                    .arg(name, QDir::toNativeSeparators(folder));
    return false;
}

// The base class knows nothing of m_table, so without this override a filled table would count as
// empty.
bool Translator::isEmpty() const
{
    switch (m_source) {
    case Source::Table:
        return m_table.isEmpty();
    case Source::MessageFile:
        return QTranslator::isEmpty();
    case Source::None:
        break;
    }
    return true;
}

QString Translator::translate(const char *context, const char *sourceText, const char *disambiguation, int n) const
{
    switch (m_source) {
    case Source::Table:
        // A missing entry gives a null string, on which Qt asks the next installed translator and
        // in the end shows the source text. The table has no contexts or plural forms, so the
        // other arguments play no part here.
        return sourceText ? m_table.value(QString::fromUtf8(sourceText)) : QString();
    case Source::MessageFile:
        return QTranslator::translate(context, sourceText, disambiguation, n);
    case Source::None:
        break;
    }
    return QString();
}

} // namespace Utils

#include "xlsxsheet.h"

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipfileinfo.h>

#include <QCoreApplication>
#include <QDir>
#include <QXmlStreamReader>

namespace Utils {
namespace Internal {

namespace {

// The workbook parts are small; a larger one is a damaged or hostile file.
constexpr quint64 MaxPartBytes = 64 * 1024 * 1024;
constexpr int MaxColumns = 16384; // the format's own limit (XFD)
constexpr int MaxRows = 1048576;

QString tr(const char *text)
{
    return QCoreApplication::translate("Utils::Xlsx", text);
}

bool fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

// A part of the package; a missing part gives false with an empty error.
bool readPart(QuaZip &zip, const QString &name, QByteArray *content, QString *error)
{
    error->clear();
    if (!zip.setCurrentFile(name))
        return false;
    QuaZipFileInfo64 info;
    if (!zip.getCurrentFileInfo(&info) || info.uncompressedSize > MaxPartBytes)
        return fail(error, tr("The part %1 is too large").arg(name));
    QuaZipFile file(&zip);
    if (!file.open(QIODevice::ReadOnly))
        return fail(error, tr("Cannot read the part %1").arg(name));
    *content = file.read(qint64(MaxPartBytes) + 1);
    if (quint64(content->size()) > MaxPartBytes || file.getZipError() != 0)
        return fail(error, tr("Cannot read the part %1").arg(name));
    return true;
}

// The text of the element the reader stands on: its <t> elements joined, without
// phonetic runs (<rPh>).
QString elementText(QXmlStreamReader &xml)
{
    QString text;
    const QString endName = xml.name().toString();
    int phonetic = 0;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            if (xml.name() == QLatin1String("rPh"))
                ++phonetic;
            else if (xml.name() == QLatin1String("t") && phonetic == 0)
                text += xml.readElementText(QXmlStreamReader::IncludeChildElements);
        } else if (xml.isEndElement()) {
            if (xml.name() == QLatin1String("rPh"))
                --phonetic;
            else if (xml.name() == endName)
                break;
        }
    }
    return text;
}

QStringList sharedStrings(const QByteArray &content)
{
    QStringList strings;
    QXmlStreamReader xml(content);
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("si"))
            strings.append(elementText(xml));
    }
    return strings;
}

// The column of a cell reference ("C7" gives 2), -1 for none.
int columnOf(const QString &reference)
{
    int column = 0;
    int letters = 0;
    for (const QChar c : reference) {
        const char l = c.toUpper().toLatin1();
        if (l < 'A' || l > 'Z')
            break;
        column = column * 26 + (l - 'A' + 1);
        if (++letters > 3)
            return -1;
    }
    return letters == 0 ? -1 : column - 1;
}

// The worksheet part of the first sheet, through the workbook's relationships.
QString firstSheetPart(QuaZip &zip, QString *error)
{
    QByteArray content;
    if (!readPart(zip, QStringLiteral("xl/workbook.xml"), &content, error))
        return QString();
    QString relationId;
    QXmlStreamReader workbook(content);
    while (!workbook.atEnd() && relationId.isEmpty()) {
        if (workbook.readNext() == QXmlStreamReader::StartElement && workbook.name() == QLatin1String("sheet")) {
            for (const QXmlStreamAttribute &attribute : workbook.attributes()) {
                if (attribute.name() == QLatin1String("id"))
                    relationId = attribute.value().toString();
            }
        }
    }
    if (relationId.isEmpty() || !readPart(zip, QStringLiteral("xl/_rels/workbook.xml.rels"), &content, error))
        return QString();
    QXmlStreamReader relations(content);
    while (!relations.atEnd()) {
        if (relations.readNext() == QXmlStreamReader::StartElement
                && relations.name() == QLatin1String("Relationship")
                && relations.attributes().value(QLatin1String("Id")) == relationId) {
            const QString target = relations.attributes().value(QLatin1String("Target")).toString();
            // Relative to the workbook's folder, or absolute within the package.
            return target.startsWith(QLatin1Char('/')) ? QDir::cleanPath(target.mid(1))
                                                       : QDir::cleanPath(QStringLiteral("xl/") + target);
        }
    }
    return QString();
}

} // namespace

bool readFirstXlsxSheet(const QString &path, QVector<QStringList> *rows, QString *error)
{
    rows->clear();
    QuaZip zip(path);
    if (!zip.open(QuaZip::mdUnzip))
        return fail(error, tr("%1 is not a workbook").arg(QDir::toNativeSeparators(path)));

    QString partError;
    const QString sheetPart = firstSheetPart(zip, &partError);
    if (sheetPart.isEmpty())
        return fail(error, partError.isEmpty() ? tr("%1 has no sheet").arg(QDir::toNativeSeparators(path)) : partError);
    QByteArray content;
    QStringList strings;
    if (readPart(zip, QStringLiteral("xl/sharedStrings.xml"), &content, &partError))
        strings = sharedStrings(content);
    else if (!partError.isEmpty())
        return fail(error, partError);
    if (!readPart(zip, sheetPart, &content, &partError))
        return fail(error, partError.isEmpty() ? tr("%1 has no sheet").arg(QDir::toNativeSeparators(path)) : partError);

    QXmlStreamReader xml(content);
    int rowIndex = -1;
    int nextColumn = 0;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == QLatin1String("row")) {
            bool ok = false;
            const int number = xml.attributes().value(QLatin1String("r")).toInt(&ok);
            rowIndex = ok && number > rowIndex + 1 ? number - 1 : rowIndex + 1;
            nextColumn = 0;
            if (rowIndex >= MaxRows)
                return fail(error, tr("%1 has too many rows").arg(QDir::toNativeSeparators(path)));
        } else if (xml.name() == QLatin1String("c") && rowIndex >= 0) {
            const QXmlStreamAttributes attributes = xml.attributes();
            int column = columnOf(attributes.value(QLatin1String("r")).toString());
            if (column < 0)
                column = nextColumn;
            nextColumn = column + 1;
            const QString type = attributes.value(QLatin1String("t")).toString();
            QString text;
            if (type == QLatin1String("inlineStr")) {
                text = elementText(xml);
            } else {
                // The value, if any, is the <v> child.
                while (!xml.atEnd()) {
                    xml.readNext();
                    if (xml.isStartElement() && xml.name() == QLatin1String("v"))
                        text = xml.readElementText(QXmlStreamReader::IncludeChildElements);
                    else if (xml.isEndElement() && xml.name() == QLatin1String("c"))
                        break;
                }
                if (type == QLatin1String("s")) {
                    bool ok = false;
                    const int index = text.toInt(&ok);
                    text = ok && index >= 0 && index < strings.size() ? strings.at(index) : QString();
                }
            }
            if (column >= MaxColumns)
                return fail(error, tr("%1 has too many columns").arg(QDir::toNativeSeparators(path)));
            if (text.isEmpty())
                continue;
            if (rows->size() <= rowIndex)
                rows->resize(rowIndex + 1);
            QStringList &row = (*rows)[rowIndex];
            while (row.size() <= column)
                row.append(QString());
            row[column] = text;
        }
    }
    if (xml.hasError()) {
        rows->clear();
        return fail(error, tr("%1: %2").arg(QDir::toNativeSeparators(path), xml.errorString()));
    }
    return true;
}

} // namespace Internal
} // namespace Utils

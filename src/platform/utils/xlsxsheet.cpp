/*
 * Pulls the text cells of a workbook's first sheet out of its zip package. The sheet's part is
 * found through the workbook and its relationships, then streamed as XML into a flat list of
 * cells. The shared strings are loaded before the sheet, because cells of type "s" are resolved by
 * index as they are met. The parts are read through one Package, so they draw on a common byte
 * budget. A failure returns false with a translated message, and a limit or XML error met while
 * reading the sheet also empties the cells.
 */
#include "xlsxsheet.h"

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipfileinfo.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QXmlStreamReader>

namespace Utils {
namespace Internal {

namespace {

// XFD is 24 * 676 + 6 * 26 + 4 = 16384, so the last zero-based column is 16383. Three letters can
// name columns past it, up to ZZZ (18278).
constexpr int MaxColumns = 16384; // the format's own limit (XFD)
constexpr int MaxRows = 1048576;

QString tr(const char *text)
{
    return QCoreApplication::translate("Utils::Xlsx", text);
}

// Gives false so that a caller can report and leave in one statement; the text is dropped when no
// error string is wanted.
bool fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

// One read of a package: what its parts may still unpack to, whatever their
// headers claim, so that no part nor the sum of them grows past the limit.
class Package
{
public:
    explicit Package(QuaZip &zip) : m_zip(zip) {}

    // A part of the package; a missing part gives false with an empty error.
    bool readPart(const QString &name, QByteArray *content, QString *error)
    {
        // Cleared first, as callers tell a missing part from a failed one by whether the text is
        // empty.
        error->clear();
        if (!m_zip.setCurrentFile(name))
            return false;
        QuaZipFileInfo64 info;
        // m_left cannot go below zero, since a part past it is refused here, so the cast to
        // unsigned keeps its value.
        if (!m_zip.getCurrentFileInfo(&info) || info.uncompressedSize > quint64(m_left))
            return fail(error, tr("The part %1 is too large").arg(name));
        QuaZipFile file(&m_zip);
        if (!file.open(QIODevice::ReadOnly))
            return fail(error, tr("Cannot read the part %1").arg(name));
        // The unpacker stops at the claimed size, which the budget allows; a part
        // that claims less than it holds comes out cut short.
        *content = file.read(qint64(info.uncompressedSize));
        if (quint64(content->size()) > info.uncompressedSize || file.getZipError() != 0)
            return fail(error, tr("Cannot read the part %1").arg(name));
        // Only bytes really unpacked are charged. After a first part of 10 MiB, 54 MiB are left
        // for the others together.
        m_left -= content->size();
        return true;
    }

private:
    QuaZip &m_zip;
    qint64 m_left = MaxXlsxPackageBytes;
};

// The text of the element the reader stands on: its <t> elements joined, without
// phonetic runs (<rPh>).
QString elementText(QXmlStreamReader &xml)
{
    QString text;
    // A copy, because the reader's own view of the name changes with the next readNext().
    const QString endName = xml.name().toString();
    // Counts the open <rPh> elements; <t> text is taken only while it is zero.
    int phonetic = 0;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            if (xml.name() == QLatin1String("rPh"))
                ++phonetic;
            else if (xml.name() == QLatin1String("t") && phonetic == 0)
                text += xml.readElementText(QXmlStreamReader::IncludeChildElements);
        } else if (xml.isEndElement()) {
            // The reader is left on the end tag of the element it started from, so the caller's
            // loop goes on behind it.
            if (xml.name() == QLatin1String("rPh"))
                --phonetic;
            else if (xml.name() == endName)
                break;
        }
    }
    return text;
}

// False when the table holds more strings than any sheet may have cells.
bool sharedStrings(const QByteArray &content, QStringList *strings)
{
    QXmlStreamReader xml(content);
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("si")) {
            if (strings->size() >= MaxXlsxCells)
                return false;
            // An <si> without text is kept as an empty string: cells refer to strings by position,
            // and a gap would shift all later ones.
            strings->append(elementText(xml));
        }
    }
    return true;
}

// The column of a cell reference ("C7" gives 2), -1 for none.
int columnOf(const QString &reference)
{
    // Letters are digits 1 to 26 in base 26: for "AB12", A gives 1, B gives 1 * 26 + 2 = 28, the
    // digit ends the loop, and the result is 27.
    int column = 0;
    int letters = 0;
    for (const QChar c : reference) {
        // A character outside Latin-1 becomes 0 here and ends the letters like a digit does.
        const char l = c.toUpper().toLatin1();
        if (l < 'A' || l > 'Z')
            break;
        column = column * 26 + (l - 'A' + 1);
        // The cap on letters also keeps the sum from overflowing on a long run of them.
        if (++letters > 3)
            return -1;
    }
    return letters == 0 ? -1 : column - 1;
}

// The worksheet part of the first sheet, through the workbook's relationships.
QString firstSheetPart(Package &package, QString *error)
{
    QByteArray content;
    if (!package.readPart(QStringLiteral("xl/workbook.xml"), &content, error))
        return QString();
    QString relationId;
    QXmlStreamReader workbook(content);
    while (!workbook.atEnd() && relationId.isEmpty()) {
        if (workbook.readNext() == QXmlStreamReader::StartElement && workbook.name() == QLatin1String("sheet")) {
            for (const QXmlStreamAttribute &attribute : workbook.attributes()) {
                // name() leaves out the prefix, so this matches r:id but not the sheetId
                // attribute.
                if (attribute.name() == QLatin1String("id"))
                    relationId = attribute.value().toString();
            }
        }
    }
    // Without a relation id the second part is not read and the error stays empty, which
    // readSheet() reports as a workbook without a sheet.
    if (relationId.isEmpty() || !package.readPart(QStringLiteral("xl/_rels/workbook.xml.rels"), &content, error))
        return QString();
    QXmlStreamReader relations(content);
    while (!relations.atEnd()) {
        if (relations.readNext() == QXmlStreamReader::StartElement
                && relations.name() == QLatin1String("Relationship")
                && relations.attributes().value(QLatin1String("Id")) == relationId) {
            // "worksheets/sheet1.xml" becomes "xl/worksheets/sheet1.xml", and
            // "/xl/worksheets/sheet1.xml" just loses its slash.
            const QString target = relations.attributes().value(QLatin1String("Target")).toString();
            // Relative to the workbook's folder, or absolute within the package.
            return target.startsWith(QLatin1Char('/')) ? QDir::cleanPath(target.mid(1))
                                                       : QDir::cleanPath(QStringLiteral("xl/") + target);
        }
    }
    return QString();
}

bool readSheet(QuaZip &zip, const QString &name, QVector<XlsxCell> *cells, QString *error)
{
    cells->clear();
    if (!zip.open(QuaZip::mdUnzip))
        return fail(error, tr("%1 is not a workbook").arg(name));

    Package package(zip);
    QString partError;
    const QString sheetPart = firstSheetPart(package, &partError);
    if (sheetPart.isEmpty())
        return fail(error, partError.isEmpty() ? tr("%1 has no sheet").arg(name) : partError);
    QByteArray content;
    QStringList strings;
    // This part is optional: when it is missing, partError is empty and the list of strings stays
    // empty.
    if (package.readPart(QStringLiteral("xl/sharedStrings.xml"), &content, &partError)) {
        if (!sharedStrings(content, &strings))
            return fail(error, tr("%1 has too many texts").arg(name));
    } else if (!partError.isEmpty()) {
        return fail(error, partError);
    }
    if (!package.readPart(sheetPart, &content, &partError))
        return fail(error, partError.isEmpty() ? tr("%1 has no sheet").arg(name) : partError);

    QXmlStreamReader xml(content);
    int rowIndex = -1;
    int nextColumn = 0;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == QLatin1String("row")) {
            bool ok = false;
            const int number = xml.attributes().value(QLatin1String("r")).toInt(&ok);
            // Row numbers may only move forward. After rowIndex 4, r="9" gives 8, while r="3" or
            // no number gives 5, so the cells come out with ascending rows.
            rowIndex = ok && number > rowIndex + 1 ? number - 1 : rowIndex + 1;
            nextColumn = 0;
            if (rowIndex >= MaxRows) {
                cells->clear();
                return fail(error, tr("%1 has too many rows").arg(name));
            }
        } else if (xml.name() == QLatin1String("c") && rowIndex >= 0) {
            // Taken before the cell's content is read, which moves the reader off the start tag.
            const QXmlStreamAttributes attributes = xml.attributes();
            int column = columnOf(attributes.value(QLatin1String("r")).toString());
            if (column < 0)
                column = nextColumn;
            // A cell without a reference follows its neighbour: after C7 (column 2) it lands in
            // column 3.
            nextColumn = column + 1;
            if (column >= MaxColumns) {
                cells->clear();
                return fail(error, tr("%1 has too many columns").arg(name));
            }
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
                    // An index that is no number or lies outside the table gives an empty text,
                    // and the cell is skipped below.
                    text = ok && index >= 0 && index < strings.size() ? strings.at(index) : QString();
                }
            }
            // Empty cells don't count towards the limit, but they have already moved nextColumn.
            if (text.isEmpty())
                continue;
            if (cells->size() >= MaxXlsxCells) {
                cells->clear();
                return fail(error, tr("%1 has too many cells").arg(name));
            }
            cells->append({rowIndex, column, text});
        }
    }
    // atEnd() is also true after a parse error, so the loop ends for both reasons and they are
    // told apart here.
    if (xml.hasError()) {
        cells->clear();
        return fail(error, tr("%1: %2").arg(name, xml.errorString()));
    }
    return true;
}

} // namespace

bool readFirstXlsxSheet(const QString &path, QVector<XlsxCell> *cells, QString *error)
{
    cells->clear();
    const QString name = QDir::toNativeSeparators(path);
    if (!QFileInfo::exists(path))
        return fail(error, tr("%1 is missing").arg(name));
    // Opened by readSheet() and closed by its destructor, whichever way readSheet() returns.
    QuaZip zip(path);
    return readSheet(zip, name, cells, error);
}

} // namespace Internal
} // namespace Utils

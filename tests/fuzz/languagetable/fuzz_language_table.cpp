// The translation table is a file the user may replace: whatever a workbook
// holds, loading it ends in its texts or in a refusal that leaves English.
// The first byte picks the form of the rest:
//  even: the parts of a workbook, split at zero bytes: the first sheet, then the
//        shared strings, the workbook and its relationships (a missing one
//        takes the usual form, an empty one leaves the part out), packed here;
//  odd:  the file itself.
#include "../common/qtmessages.h"

#include <utils/translator.h>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>

#include <cstdint>
#include <cstdlib>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

const QString &tablePath()
{
    static const QString path =
        QDir::temp().filePath(QStringLiteral("fuzz_language_table_%1.xlsx").arg(QCoreApplication::applicationPid()));
    return path;
}

bool writePackage(const QString &path, const QList<QByteArray> &given, bool compressed)
{
    static const char *const names[] = {"xl/worksheets/sheet1.xml", "xl/sharedStrings.xml", "xl/workbook.xml",
                                        "xl/_rels/workbook.xml.rels"};
    const QByteArray usual[] = {
        QByteArray(),
        QByteArray(),
        "<workbook><sheets><sheet name=\"Texts\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>",
        "<Relationships><Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/></Relationships>",
    };
    QuaZip zip(path);
    if (!zip.open(QuaZip::mdCreate))
        return false;
    for (int i = 0; i < 4; ++i) {
        const QByteArray content = i < given.size() ? given.at(i) : usual[i];
        if (content.isEmpty())
            continue;
        QuaZipFile file(&zip);
        if (!file.open(QIODevice::WriteOnly, QuaZipNewInfo(QString::fromLatin1(names[i])), nullptr, 0,
                       compressed ? Z_DEFLATED : 0, compressed ? Z_DEFAULT_COMPRESSION : 0))
            return false;
        file.write(content);
        file.close();
    }
    zip.close();
    return zip.getZipError() == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzSupport::silenceQtMessages();
    if (size == 0)
        return 0;
    const QByteArray rest(reinterpret_cast<const char *>(data) + 1, int(size - 1));
    const QString &path = tablePath();
    QFile::remove(path);
    if (data[0] & 1) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(rest) != rest.size())
            std::abort();
    } else if (!writePackage(path, rest.split('\0'), data[0] & 2)) {
        std::abort();
    }

    Utils::Translator translator;
    const bool loaded = translator.loadFile(path, QStringLiteral("cn"));
    check(loaded || translator.isEmpty());
    // Any text a table maps is answered in every context.
    translator.translate("Context", "Open");
    QFile::remove(path);
    return 0;
}

#pragma once

#include <QString>
#include <QVector>

namespace Utils {
namespace Internal {

// A cell that holds text; row 0 is the first row, column 0 is column A.
struct XlsxCell
{
    int row = 0;
    int column = 0;
    QString text;
};

// At most this many cells with text, and this many bytes unpacked from the
// package in all: a translation table holds far less, and a file past either is
// damaged or hostile.
constexpr int MaxXlsxCells = 1 << 20;
constexpr qint64 MaxXlsxPackageBytes = 64 * 1024 * 1024;

// The cells with text of the first sheet of an Office Open XML workbook (.xlsx),
// in the order of the file (rows ascending). Numbers come as written in the file.
// False with error set when the file is missing, is not such a workbook or is
// past the limits above.
bool readFirstXlsxSheet(const QString &path, QVector<XlsxCell> *cells, QString *error);

} // namespace Internal
} // namespace Utils

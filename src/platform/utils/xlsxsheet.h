#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

namespace Utils {
namespace Internal {

// The cell texts of the first sheet of an Office Open XML workbook (.xlsx), row
// by row from the first row; in a row, index 0 is column A. Missing rows and
// cells are empty. Numbers come as written in the file. False with error set
// when the file is not such a workbook.
bool readFirstXlsxSheet(const QString &path, QVector<QStringList> *rows, QString *error);

} // namespace Internal
} // namespace Utils

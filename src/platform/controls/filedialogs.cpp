/*
 * Asks for a path to open or save, either through a Qt file dialog or through a replacement
 * function. Both path functions look first at one shared slot, which setFileDialogAnswerer fills,
 * and show a dialog only when it is empty. The colour inversion at the end is independent of this.
 */
#include "filedialogs.h"

#include <QDir>
#include <QImage>
#include <QRegularExpression>

namespace Controls {

namespace {

std::function<QString(const FileDialogRequest &)> &fileAnswererSlot()
{
    static std::function<QString(const FileDialogRequest &)> answerer;
    return answerer;
}

// "json" of "Json File(*.json)"; empty when the filter names no plain suffix.
QString firstSuffix(const QString &filter)
{
    // Only the first match counts: "Images(*.png *.jpg)" gives "png", while "All(*)" matches
    // nothing and gives an empty string.
    static const QRegularExpression pattern(QStringLiteral("\\*\\.([A-Za-z0-9_]+)"));
    return pattern.match(filter).captured(1);
}

} // namespace

QString getOpenPath(const QString &folder, bool directory, const QString &caption, const QString &filter,
                    QWidget *parent, QFileDialog::Options options)
{
    if (const auto &answerer = fileAnswererSlot())
        return answerer({false, directory, folder, QString(), caption, filter});
    if (directory)
        return QFileDialog::getExistingDirectory(parent, caption, folder, options | QFileDialog::ShowDirsOnly);
    return QFileDialog::getOpenFileName(parent, caption, folder, filter, nullptr, options);
}

QString getSaveFilePath(const QString &folder, const QString &suggestedName, const QString &caption,
                        const QString &filter, QWidget *parent, QFileDialog::Options options)
{
    if (const auto &answerer = fileAnswererSlot())
        return answerer({true, false, folder, suggestedName, caption, filter});
    // filePath() returns an absolute suggestedName unchanged, in which case folder plays no part.
    QFileDialog dialog(parent, caption, QDir(folder).filePath(suggestedName), filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOptions(options);
    dialog.setDefaultSuffix(firstSuffix(filter));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

void setFileDialogAnswerer(const std::function<QString(const FileDialogRequest &)> &answerer)
{
    fileAnswererSlot() = answerer;
}

QImage invertImageColors(const QImage &image)
{
    if (image.isNull())
        return image;
    // The conversion yields a separate image with its own alpha channel, so the argument stays as
    // it was. InvertRgb then skips alpha: white at alpha 128 becomes black at alpha 128.
    QImage inverted = image.convertToFormat(QImage::Format_ARGB32);
    inverted.invertPixels(QImage::InvertRgb);
    return inverted;
}

} // namespace Controls

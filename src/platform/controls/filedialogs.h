#pragma once

#include "controls_global.h"

#include <QFileDialog>
#include <QString>

#include <functional>

class QImage;

namespace Controls {

// What a file dialog was asked; tests answer it in place of a person.
struct FileDialogRequest
{
    bool save = false;
    bool directory = false;
    QString folder;
    QString suggestedName;
    QString caption;
    QString filter;
};

// A path chosen to open (a folder when `directory` is true), or empty when cancelled.
CONTROLS_EXPORT QString getOpenPath(const QString &folder, bool directory, const QString &caption,
                                    const QString &filter, QWidget *parent,
                                    QFileDialog::Options options = QFileDialog::Options());
// A path chosen to save to, starting at folder/suggestedName, or empty when
// cancelled. A name typed without a suffix gets the filter's first one.
CONTROLS_EXPORT QString getSaveFilePath(const QString &folder, const QString &suggestedName, const QString &caption,
                                        const QString &filter, QWidget *parent,
                                        QFileDialog::Options options = QFileDialog::Options());

// While set, no file dialog is shown and the answerer's path is returned. An
// empty answerer restores real dialogs.
CONTROLS_EXPORT void setFileDialogAnswerer(const std::function<QString(const FileDialogRequest &)> &answerer);

// The image with its colours inverted and its transparency kept (light icons
// drawn for the dark theme become dark ones for the light theme).
CONTROLS_EXPORT QImage invertImageColors(const QImage &image);

} // namespace Controls

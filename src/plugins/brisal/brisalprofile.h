/*
 * Carries its state as a plain copyable value whose fields can also be read and written by name
 * through the meta-object, with no QObject needed.
 */
#pragma once

#include "brisal_global.h"

#include <QMetaType>
#include <QString>

// The business's saved state: the file to play, the user's parameters and the
// state of the browser list.
struct BRISAL_EXPORT BrisalProfile
{
    // A field added below needs its own Q_PROPERTY line, or code that walks the meta-object will
    // not see it.
    Q_GADGET
    Q_PROPERTY(QString filePath MEMBER filePath)
    Q_PROPERTY(QString selectedFilePath MEMBER selectedFilePath)
    Q_PROPERTY(QString fileName MEMBER fileName)
    Q_PROPERTY(double sampleRate MEMBER sampleRate)
    Q_PROPERTY(bool autoScale MEMBER autoScale)
    Q_PROPERTY(double iQScale MEMBER iQScale)
    Q_PROPERTY(qulonglong sampleOffset MEMBER sampleOffset)
    Q_PROPERTY(qulonglong samplesToUse MEMBER samplesToUse)
    Q_PROPERTY(qulonglong period MEMBER period)
    Q_PROPERTY(QString currentPath MEMBER currentPath)
    Q_PROPERTY(QString selectedListItemPath MEMBER selectedListItemPath)
    Q_PROPERTY(int listVerticalScrollValue MEMBER listVerticalScrollValue)

public:
    QString filePath;
    QString selectedFilePath;
    QString fileName;
    double sampleRate = 0;
    bool autoScale = false;
    double iQScale = 100.0;
    qulonglong sampleOffset = 0;
    qulonglong samplesToUse = 0;
    qulonglong period = 0;
    QString currentPath;
    QString selectedListItemPath;
    // Scroll bars start at 0 by default, so -1 stands apart from a list left at its top.
    int listVerticalScrollValue = -1;
};

Q_DECLARE_METATYPE(BrisalProfile)

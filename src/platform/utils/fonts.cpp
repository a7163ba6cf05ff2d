/*
 * Walks the resource tree below ":/fonts" and hands each font file to the font database; a
 * negative id means refusal, which is logged and not counted, and the walk goes on.
 */
#include "fonts.h"

#include <QDebug>
#include <QDirIterator>
#include <QFontDatabase>

namespace Utils {

int loadBundledFonts()
{
    int registered = 0;
    QDirIterator it(QStringLiteral(":/fonts"), {QStringLiteral("*.ttf"), QStringLiteral("*.otf")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        if (QFontDatabase::addApplicationFont(file) >= 0)
            ++registered;
        else
            qWarning().noquote() << QStringLiteral("Cannot register the font %1").arg(file);
    }
    return registered;
}

} // namespace Utils

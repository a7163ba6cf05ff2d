/*
 * Shows a label that deletes itself: it stays opaque for the hold time, then an opacity animation
 * runs and its end deletes the label. No pointer to the label is kept; it is found again among the
 * parent's direct children by its object name, which the style sheet also selects on. The timings
 * are shared by the process and read when a label is built, so a change affects later labels only.
 */
#include "fadingindicator.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPointer>
#include <QPropertyAnimation>
#include <QTimer>
#include <QWidget>

namespace Utils {
namespace FadingIndicator {

namespace {

int s_holdMs = 1000;
int s_fadeMs = 500;
const char kObjectName[] = "FadingIndicator";

class IndicatorLabel : public QLabel
{
public:
    IndicatorLabel(QWidget *parent, const QString &text, int size)
        : QLabel(text, parent)
    {
        setObjectName(QLatin1String(kObjectName));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAlignment(Qt::AlignCenter);
        QFont labelFont = font();
        labelFont.setPixelSize(size == SmallText ? 18 : 45);
        labelFont.setBold(true);
        setFont(labelFont);
        setMargin(size == SmallText ? 8 : 16);
        // Readable on either theme: light text on a dark, rounded plate.
        setStyleSheet(QStringLiteral("QLabel#%1 { color: white; background-color: rgba(10, 10, 10, 170);"
                                     " border-radius: 8px; }").arg(QLatin1String(kObjectName)));
        adjustSize();
        // Must follow adjustSize(), which gives the label its final size; the position is not
        // updated if the parent is resized.
        move(parent->rect().center() - rect().center());

        auto *effect = new QGraphicsOpacityEffect(this);
        effect->setOpacity(1.0);
        setGraphicsEffect(effect);
        auto *fade = new QPropertyAnimation(effect, "opacity", this);
        fade->setDuration(s_fadeMs);
        fade->setEndValue(0.0);
        connect(fade, &QPropertyAnimation::finished, this, &QObject::deleteLater);
        // The animation is the timer's context object, so deleting the label during the hold also
        // cancels the pending start.
        QTimer::singleShot(s_holdMs, fade, [fade] { fade->start(); });
        raise();
        show();
    }
};

} // namespace

void showText(QWidget *parent, const QString &text, int size)
{
    if (!parent)
        return;
    const QList<QLabel *> shown = parent->findChildren<QLabel *>(QLatin1String(kObjectName), Qt::FindDirectChildrenOnly);
    for (QLabel *old : shown)
        delete old;
    new IndicatorLabel(parent, text, size);
}

void setTimings(int holdMs, int fadeMs)
{
    s_holdMs = qMax(holdMs, 0);
    s_fadeMs = qMax(fadeMs, 0);
}

} // namespace FadingIndicator
} // namespace Utils

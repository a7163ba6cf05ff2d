/*
 * Computes window rectangles that fit a work area and decodes saved geometry records. Fitting is
 * done on the framed rectangle, contents plus margins, and the margins are taken off again at the
 * end. The first-start path centres a default size and then passes it through the same fitting.
 */
#include "windowplacement.h"

#include <QByteArray>
#include <QDataStream>
#include <QtGlobal>

namespace Core {
namespace Internal {

namespace {

QSize frameExtra(const QMargins &frame)
{
    return QSize(frame.left() + frame.right(), frame.top() + frame.bottom());
}

// The first position at or after `start` where `length` ends within [low, high), or
// `low` when it cannot.
int clampInto(int start, int length, int low, int high)
{
    // With low 0, high 1920 and length 800, a start of 1500 becomes 1120. A length of 2000 does
    // not fit, so the result is 0.
    return qBound(low, start, qMax(low, high - length));
}

} // namespace

QRect fitWindowIntoWorkArea(const QRect &geometry, const QMargins &frame, const QSize &minimum, const QRect &workArea)
{
    if (!workArea.isValid())
        return geometry;
    const QSize extra = frameExtra(frame);
    // The order matters: the minimum is applied last and so wins over the work area.
    const QSize size = geometry.size().boundedTo(workArea.size() - extra).expandedTo(minimum);
    const QRect framed(geometry.topLeft() - QPoint(frame.left(), frame.top()), size + extra);
    // Uses left plus width because QRect::right() is one less than that.
    const QPoint topLeft(clampInto(framed.left(), framed.width(), workArea.left(), workArea.left() + workArea.width()),
                         clampInto(framed.top(), framed.height(), workArea.top(), workArea.top() + workArea.height()));
    return QRect(topLeft + QPoint(frame.left(), frame.top()), size);
}

QRect firstStartWindowGeometry(const QMargins &frame, const QSize &minimum, const QRect &workArea)
{
    if (!workArea.isValid())
        return QRect(QPoint(0, 0), kFirstStartWindowSize.expandedTo(minimum));
    const QSize extra = frameExtra(frame);
    const QSize size = kFirstStartWindowSize.boundedTo(workArea.size() - extra).expandedTo(minimum);
    QRect framed(QPoint(0, 0), size + extra);
    framed.moveCenter(workArea.center());
    // If the minimum exceeds the work area, centring puts the top left corner outside it; this
    // call brings it back.
    return fitWindowIntoWorkArea(framed.marginsRemoved(frame), frame, minimum, workArea);
}

bool readSavedWindowGeometry(const QByteArray &saved, SavedWindowGeometry *record)
{
    // The layout QWidget::saveGeometry() writes (versions 1 to 3).
    QDataStream stream(saved);
    stream.setVersion(QDataStream::Qt_4_0);
    quint32 magic = 0;
    quint16 major = 0;
    quint16 minor = 0;
    stream >> magic >> major >> minor;
    if (magic != 0x1D9D0CB || major < 1 || major > 3)
        return false;
    QRect frame;
    QRect normal;
    qint32 screen = 0;
    quint8 maximized = 0;
    quint8 fullScreen = 0;
    qint32 screenWidth = 0;
    stream >> frame >> normal >> screen >> maximized >> fullScreen;
    if (major > 1)
        stream >> screenWidth;
    // Only version 3 stores the current geometry separately; for older records the normal one
    // stands in.
    QRect geometry = normal;
    if (major > 2)
        stream >> geometry;
    // One check is enough, since the stream keeps its error state after a short read. The record
    // is written only past this point, so a failure leaves it untouched.
    if (stream.status() != QDataStream::Ok || !normal.isValid())
        return false;
    record->geometry = normal;
    record->maximized = maximized != 0;
    record->fullScreen = fullScreen != 0;
    // The frame was around the geometry the window had (the normal one unless maximized).
    record->frame = QMargins(qMax(0, geometry.left() - frame.left()), qMax(0, geometry.top() - frame.top()),
                             qMax(0, frame.right() - geometry.right()), qMax(0, frame.bottom() - geometry.bottom()));
    return true;
}

} // namespace Internal
} // namespace Core

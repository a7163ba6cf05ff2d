/*
 * Makes icons that hold a path until something needs the picture. deferredIcon() puts an engine
 * into a QIcon; its drawing, size and name calls go through icon(), which loads the real icon on
 * the first call and keeps it. The null check is the exception and gets by without loading.
 */
#include "deferredicon.h"

#include <QFile>
#include <QIconEngine>
#include <QPainter>

namespace Controls {

namespace {

class DeferredIconEngine : public QIconEngine
{
public:
    explicit DeferredIconEngine(const QString &path)
        : m_path(path)
    {
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().pixmap(size, mode, state);
    }

    QSize actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().actualSize(size, mode, state);
    }

    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) const override
    {
        return icon().availableSizes(mode, state);
    }

    QString key() const override { return QStringLiteral("deferred"); }

    QIconEngine *clone() const override
    {
        // The copy takes over an icon already loaded, so that the file is not read again for it.
        auto *copy = new DeferredIconEngine(m_path);
        copy->m_icon = m_icon;
        copy->m_read = m_read;
        return copy;
    }

    void virtual_hook(int id, void *data) override
    {
        switch (id) {
        // Buttons ask whether their icon is null while the window is laid out: the
        // answer must not read the file.
        case QIconEngine::IsNullHook:
            *static_cast<bool *>(data) = m_read ? m_icon.isNull() : !QFile::exists(m_path);
            return;
        case QIconEngine::IconNameHook:
            *static_cast<QString *>(data) = icon().name();
            return;
        default:
            QIconEngine::virtual_hook(id, data);
        }
    }

private:
    const QIcon &icon() const
    {
        // A flag of its own, not m_icon.isNull(), marks the read, so a file that yields no icon is
        // tried once.
        if (!m_read) {
            m_icon = QIcon(m_path);
            m_read = true;
        }
        return m_icon;
    }

    QString m_path;
    // Mutable because a const call such as availableSizes() may be the first to load it.
    mutable QIcon m_icon;
    mutable bool m_read = false;
};

} // namespace

QIcon deferredIcon(const QString &path)
{
    // The QIcon takes ownership of the engine.
    return QIcon(new DeferredIconEngine(path));
}

} // namespace Controls

/*
 * Lays a widget over its host that either lets the mouse through or catches it around one dialog.
 * It starts hidden and transparent to the mouse; setBlocksOutsideInput() turns the catching on and
 * prepareForShow() fits the layer to the host and raises it. An event filter on the host then
 * keeps the size in step, and presses that reach the layer end in the outside-input handler.
 */
#include "overlaycontainer.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>

namespace Controls {

OverlayContainer::OverlayContainer(QWidget *host, QWidget *dialog)
    : QWidget(host)
    , m_host(host)
{
    setObjectName(QStringLiteral("OverlayContainer"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    if (host)
        host->installEventFilter(this);
    setActiveDialog(dialog);
    hide();
}

OverlayContainer::~OverlayContainer()
{
    if (m_host)
        m_host->removeEventFilter(this);
}

void OverlayContainer::setActiveDialog(QWidget *dialog)
{
    m_dialog = dialog;
    // A dialog that is a window of its own keeps its parent. Another becomes a child of the layer;
    // changing its parent hides it, so it has to be shown afterwards.
    if (dialog && dialog->parentWidget() != this && !dialog->isWindow())
        dialog->setParent(this);
}

void OverlayContainer::setBlocksOutsideInput(bool blocks)
{
    m_blocks = blocks;
    setAttribute(Qt::WA_TransparentForMouseEvents, !blocks);
}

void OverlayContainer::setOutsideInputHandler(const std::function<void()> &handler)
{
    m_outsideHandler = handler;
}

void OverlayContainer::prepareForShow()
{
    if (m_host)
        setGeometry(m_host->rect());
    show();
    raise();
    // Only a child of the layer is stacked within it, above any siblings.
    if (m_dialog && m_dialog->parentWidget() == this)
        m_dialog->raise();
}

bool OverlayContainer::eventFilter(QObject *watched, QEvent *event)
{
    // Resizes while hidden can be skipped, because prepareForShow() reads the host's size afresh.
    if (watched == m_host && event->type() == QEvent::Resize && isVisible())
        setGeometry(m_host->rect());
    return QWidget::eventFilter(watched, event);
}

void OverlayContainer::mousePressEvent(QMouseEvent *event)
{
    // Accepted in either case, so that the press does not travel on to the host.
    event->accept();
    // A press inside the dialog that the dialog left unhandled arrives here too.
    if (m_dialog && m_dialog->isVisible() && m_dialog->geometry().contains(event->pos()))
        return;
    if (m_blocks && m_outsideHandler)
        m_outsideHandler();
}

void OverlayContainer::paintEvent(QPaintEvent *)
{
    // Clear: the layer only catches input; the dialog carries the look.
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 1));
}

} // namespace Controls

/*
 * Shows a title and one content widget in a frameless popup window placed against an anchor.
 * popup() first sends the prepare event, then measures, chooses a position that fits the anchor's
 * screen, and shows. Hiding is announced by a signal from the hide event. The frame is painted
 * here from theme colours, while the title's palette is renewed on each theme change.
 */
#include "popupwidget.h"

#include "thememanager.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

PopupWidget::PopupWidget(QWidget *parent)
    : QFrame(parent, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint)
    , m_layout(new QVBoxLayout(this))
    , m_title(new QLabel(this))
{
    // Leaves the corners outside the rounded frame clear.
    setAttribute(Qt::WA_TranslucentBackground);
    m_layout->setContentsMargins(6, 6, 6, 6);
    m_layout->setSpacing(4);
    m_title->setObjectName(QStringLiteral("popupTitleLabel"));
    QFont font = m_title->font();
    font.setWeight(QFont::DemiBold);
    m_title->setFont(font);
    m_title->setContentsMargins(6, 2, 6, 2);
    m_title->hide();
    m_layout->addWidget(m_title);
    connect(Controls::ThemeManager::instance(), &Controls::ThemeManager::themeChanged, this,
            &PopupWidget::applyTheme);
    applyTheme();
}

QEvent::Type PopupWidget::prepareToShowEventType()
{
    // Registered once at the first call; later calls return the same number, so filters can
    // compare against it.
    static const QEvent::Type type = QEvent::Type(QEvent::registerEventType());
    return type;
}

void PopupWidget::setTitle(const QString &title)
{
    m_title->setText(title);
    // An empty title gives up its row in the layout.
    m_title->setVisible(!title.isEmpty());
}

QString PopupWidget::title() const
{
    return m_title->text();
}

void PopupWidget::setContentWidget(QWidget *content)
{
    // Setting the present content again must not reach the delete below, which would destroy the
    // widget being set.
    if (m_content == content)
        return;
    delete m_content;
    m_content = content;
    if (content)
        m_layout->addWidget(content, 1);
}

void PopupWidget::popup(QWidget *anchor)
{
    // Sent synchronously and before measuring, so whatever a receiver changes in the content
    // counts towards the size.
    QEvent prepare(prepareToShowEventType());
    QCoreApplication::sendEvent(this, &prepare);

    adjustSize();
    QSize size = sizeHint();
    QPoint topLeft;
    if (anchor) {
        size.setWidth(qMax(size.width(), anchor->width()));
        topLeft = anchor->mapToGlobal(QPoint(0, anchor->height() + 2));
        const QScreen *screen = anchor->screen();
        if (screen) {
            const QRect available = screen->availableGeometry();
            // Flips above the anchor when the bottom would be passed. With the bottom at 1079, an
            // anchor at 1000 of height 40 and a popup 200 high, 1042 + 200 is too far, so the top
            // becomes 1000 - 200 - 2 = 798.
            if (topLeft.y() + size.height() > available.bottom())
                topLeft.setY(anchor->mapToGlobal(QPoint(0, 0)).y() - size.height() - 2);
            // The inner qMax keeps the upper bound from falling below the lower one: a popup wider
            // than the screen starts at its left edge.
            topLeft.setX(qBound(available.left(), topLeft.x(), qMax(available.left(), available.right() - size.width())));
            // When there is no room above either, the top edge stays on the screen and the bottom
            // may run over.
            topLeft.setY(qMax(available.top(), topLeft.y()));
        }
    }
    resize(size);
    move(topLeft);
    show();
    raise();
}

void PopupWidget::paintEvent(QPaintEvent *)
{
    const Controls::ThemeManager *theme = Controls::ThemeManager::instance();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(theme->borderColor(), 1.0));
    painter.setBrush(theme->panelColor());
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

void PopupWidget::hideEvent(QHideEvent *event)
{
    // Emitted from the hide event, so it comes whether an outside click or code closed the popup.
    emit aboutToHide();
    QFrame::hideEvent(event);
}

void PopupWidget::applyTheme()
{
    QPalette palette = m_title->palette();
    palette.setColor(QPalette::WindowText, Controls::ThemeManager::instance()->secondaryTextColor());
    m_title->setPalette(palette);
    update();
}

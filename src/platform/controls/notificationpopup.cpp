/*
 * Shows a notice through one opacity animation and one single-shot timer that hand over to each
 * other. popup() starts the fade in, its end starts the timer, the timeout starts the fade out,
 * and the end of that hides the widget. The opacity effect holds the shared state: its value tells
 * which fade has ended and where the next one begins. Colours come from the theme manager, for the
 * labels on each theme change and for the frame at each paint.
 */
#include "notificationpopup.h"

#include "thememanager.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>
#include <QTimer>
#include <QVBoxLayout>

namespace Controls {

namespace {
constexpr int fadeMs = 200;
}

NotificationPopup::NotificationPopup(QWidget *parent)
    : QWidget(parent)
    , m_title(new QLabel(this))
    , m_text(new QLabel(this))
    , m_opacity(new QGraphicsOpacityEffect(this))
    , m_animation(new QPropertyAnimation(m_opacity, "opacity", this))
    , m_stay(new QTimer(this))
{
    setObjectName(QStringLiteral("NotificationPopup"));
    // Clicks go through to the widgets beneath, so the notice never gets in the way of its parent.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_title->setObjectName(QStringLiteral("notificationTitle"));
    m_text->setObjectName(QStringLiteral("notificationText"));
    QFont font = m_title->font();
    font.setWeight(QFont::DemiBold);
    m_title->setFont(font);
    m_text->setWordWrap(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 10, 16, 12);
    layout->setSpacing(4);
    layout->addWidget(m_title);
    layout->addWidget(m_text);
    // The effect covers the widget with its child labels, so frame and texts fade as one.
    setGraphicsEffect(m_opacity);
    m_opacity->setOpacity(0.0);
    m_animation->setDuration(fadeMs);
    m_stay->setSingleShot(true);
    m_stay->setInterval(3000);
    connect(m_stay, &QTimer::timeout, this, [this] { fade(false); });
    // Both fades end here, told apart by the opacity reached: 0 hides, 1 starts the stay. Stopping
    // a fade half-way does not emit finished, so a restart causes neither.
    connect(m_animation, &QPropertyAnimation::finished, this, [this] {
        if (m_opacity->opacity() <= 0.0)
            hide();
        else
            m_stay->start();
    });
    connect(ThemeManager::instance(), &ThemeManager::themeChanged, this, &NotificationPopup::applyTheme);
    applyTheme();
    hide();
}

void NotificationPopup::setTitle(const QString &title)
{
    m_title->setText(title);
}

QString NotificationPopup::title() const
{
    return m_title->text();
}

void NotificationPopup::setText(const QString &text)
{
    m_text->setText(text);
}

QString NotificationPopup::text() const
{
    return m_text->text();
}

// Negative values count as 0, which starts the fade out as soon as the event loop turns after the
// fade in.
void NotificationPopup::setDisplayDuration(int milliseconds)
{
    m_stay->setInterval(qMax(0, milliseconds));
}

int NotificationPopup::displayDuration() const
{
    return m_stay->interval();
}

void NotificationPopup::popup(const QPoint &topLeft)
{
    // A timer left running from the notice before would fade the new one out too early.
    m_stay->stop();
    // Title and text may have changed since the last showing, so the size is taken anew.
    adjustSize();
    move(topLeft);
    show();
    raise();
    fade(true);
}

bool NotificationPopup::isAnimating() const
{
    return m_animation->state() == QAbstractAnimation::Running;
}

// Starts from the present opacity, so that reversing or restarting does not jump: called at 0.4, a
// fade in runs from 0.4 to 1.0, still over the full 200 ms.
void NotificationPopup::fade(bool in)
{
    m_animation->stop();
    m_animation->setStartValue(m_opacity->opacity());
    m_animation->setEndValue(in ? 1.0 : 0.0);
    m_animation->start();
}

void NotificationPopup::paintEvent(QPaintEvent *)
{
    const ThemeManager *theme = ThemeManager::instance();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(theme->borderColor(), 1.0));
    painter.setBrush(theme->panelColor());
    // Half a pixel inwards keeps the 1.0-wide outline inside the widget: a width of 200 gives a
    // frame from 0.5 to 199.5.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.drawRoundedRect(frame, 8, 8);
    painter.setPen(Qt::NoPen);
    painter.setBrush(theme->onColor());
    // The accent bar keeps 8 clear above and below: in a widget 60 high the frame is 59 high and
    // the bar 43.
    painter.drawRoundedRect(QRectF(frame.left() + 4, frame.top() + 8, 3, frame.height() - 16), 1.5, 1.5);
}

void NotificationPopup::applyTheme()
{
    const ThemeManager *theme = ThemeManager::instance();
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, theme->textColor());
    // The title takes its palette before the same variable is recoloured for the text.
    m_title->setPalette(palette);
    palette.setColor(QPalette::WindowText, theme->secondaryTextColor());
    m_text->setPalette(palette);
    update();
}

} // namespace Controls

/*
 * Shows a button's caption in a child label and colours it from the theme and the enabled state.
 * Subclasses add further labels to the same layout and colour them through colorLabel.
 */
#include "infobutton.h"

#include "thememanager.h"

#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

InfoButton::InfoButton(QWidget *parent)
    : AbstractButton(parent)
    , m_layout(new QVBoxLayout(this))
    , m_textLabel(new QLabel(this))
{
    m_layout->setContentsMargins(12, 6, 12, 6);
    m_layout->setSpacing(2);
    m_textLabel->setObjectName(QStringLiteral("textLabel"));
    // Clicks on the label pass through to the button beneath.
    m_textLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_textLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_layout->addWidget(m_textLabel);
    applyTheme();
}

void InfoButton::setText(const QString &text)
{
    QAbstractButton::setText(text);
    m_textLabel->setText(text);
}

void InfoButton::setTextAlignment(Qt::Alignment alignment)
{
    m_textLabel->setAlignment(alignment);
}

Qt::Alignment InfoButton::textAlignment() const
{
    return m_textLabel->alignment();
}

void InfoButton::applyTheme()
{
    colorLabel(m_textLabel, true);
}

void InfoButton::changeEvent(QEvent *event)
{
    // colorLabel depends on isEnabled(), so the colours are chosen again on this change.
    if (event->type() == QEvent::EnabledChange)
        applyTheme();
    AbstractButton::changeEvent(event);
}

// QAbstractButton::setText is not virtual, so a call through the base class bypasses the label but
// does trigger a repaint. The comparison avoids setting the same text at each paint.
void InfoButton::paintEvent(QPaintEvent *event)
{
    // A caption set through QAbstractButton::setText reaches the label here.
    if (m_textLabel->text() != text())
        m_textLabel->setText(text());
    AbstractButton::paintEvent(event);
}

void InfoButton::colorLabel(QLabel *label, bool secondary) const
{
    const Controls::ThemeManager *theme = Controls::ThemeManager::instance();
    QPalette palette = label->palette();
    // Disabled wins over secondary.
    const QColor color = !isEnabled() ? theme->disabledTextColor()
                         : secondary  ? theme->secondaryTextColor()
                                      : theme->textColor();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

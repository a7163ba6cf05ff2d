/*
 * Adds a value line under the caption and a badge laid over the corner. The full value stays in
 * m_labelText, and the label shows what showLabelText derives from it, whole or shortened to the
 * current width. The badge is outside the layout, so placeBadge must run again when its text, its
 * visibility or the button's size changes.
 */
#include "labelbutton.h"

#include "thememanager.h"

#include <QBoxLayout>
#include <QEvent>
#include <QFontMetrics>
#include <QLabel>

LabelButton::LabelButton(QWidget *parent)
    : InfoButton(parent)
    , m_valueLabel(new QLabel(this))
    , m_badge(new QLabel(this))
{
    m_valueLabel->setObjectName(QStringLiteral("valueLabel"));
    m_valueLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_valueLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QFont font = m_valueLabel->font();
    // A 10-point font becomes 12 points here, and the badge's becomes 7.5.
    font.setPointSizeF(font.pointSizeF() * 1.2);
    font.setWeight(QFont::DemiBold);
    m_valueLabel->setFont(font);
    boxLayout()->addWidget(m_valueLabel);

    m_badge->setObjectName(QStringLiteral("topBadgeLabel"));
    m_badge->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_badge->setAlignment(Qt::AlignCenter);
    QFont badgeFont = m_badge->font();
    badgeFont.setPointSizeF(badgeFont.pointSizeF() * 0.75);
    badgeFont.setWeight(QFont::Bold);
    m_badge->setFont(badgeFont);
    // Makes the label paint its palette's Window colour, which applyTheme sets to the warning
    // colour.
    m_badge->setAutoFillBackground(true);
    m_badge->hide();
    // The base constructor's applyTheme call ran before these labels existed and could not colour
    // them.
    applyTheme();
}

void LabelButton::setLabelText(const QString &text)
{
    m_labelText = text;
    showLabelText();
}

QString LabelButton::labelText() const
{
    return m_labelText;
}

void LabelButton::setLabelElideMode(Qt::TextElideMode mode)
{
    if (mode == m_elideMode)
        return;
    m_elideMode = mode;
    // Shortened, the value takes the width the layout gives it instead of asking for its own.
    m_valueLabel->setSizePolicy(mode == Qt::ElideNone ? QSizePolicy::Preferred : QSizePolicy::Ignored,
                                m_valueLabel->sizePolicy().verticalPolicy());
    // The filter is needed only while the text depends on the label's width and font.
    if (mode == Qt::ElideNone)
        m_valueLabel->removeEventFilter(this);
    else
        m_valueLabel->installEventFilter(this);
    showLabelText();
}

void LabelButton::showLabelText()
{
    if (m_elideMode == Qt::ElideNone) {
        m_valueLabel->setText(m_labelText);
        return;
    }
    // Shortening starts from the full text each time, so a label that grows again shows more of
    // it.
    m_valueLabel->setText(m_valueLabel->fontMetrics().elidedText(m_labelText, m_elideMode, m_valueLabel->width()));
}

bool LabelButton::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_valueLabel && (event->type() == QEvent::Resize || event->type() == QEvent::FontChange))
        showLabelText();
    // The event is passed on, so the label still handles its own resize or font change.
    return InfoButton::eventFilter(watched, event);
}

void LabelButton::setLabelAlignment(Qt::Alignment alignment)
{
    m_valueLabel->setAlignment(alignment);
}

Qt::Alignment LabelButton::labelAlignment() const
{
    return m_valueLabel->alignment();
}

void LabelButton::setTopBadgeText(const QString &text)
{
    m_badge->setText(text);
    placeBadge();
}

QString LabelButton::topBadgeText() const
{
    return m_badge->text();
}

void LabelButton::setTopBadgeVisible(bool visible)
{
    // Visibility comes first, because placeBadge does nothing for a hidden badge.
    m_badge->setVisible(visible);
    placeBadge();
}

bool LabelButton::isTopBadgeVisible() const
{
    // isHidden() reflects the badge's own setting, so this can be true before the button itself is
    // on screen.
    return !m_badge->isHidden();
}

void LabelButton::applyTheme()
{
    InfoButton::applyTheme();
    colorLabel(m_valueLabel, false);
    QPalette palette = m_badge->palette();
    palette.setColor(QPalette::Window, Controls::ThemeManager::instance()->warningColor());
    palette.setColor(QPalette::WindowText, Qt::white);
    m_badge->setPalette(palette);
}

void LabelButton::resizeEvent(QResizeEvent *event)
{
    InfoButton::resizeEvent(event);
    placeBadge();
}

void LabelButton::placeBadge()
{
    // Measuring the badge loads its bold font: only worth it once the badge shows, and
    // showing it places it.
    if (m_badge->isHidden())
        return;
    // In a button 200 wide, a hint of 20 by 12 becomes 28 by 12, placed at x = 200 - 28 - 4 = 168.
    const QSize size = m_badge->sizeHint() + QSize(8, 0);
    m_badge->setGeometry(width() - size.width() - 4, 3, size.width(), size.height());
    // Keeps the badge above the sibling labels it may overlap.
    m_badge->raise();
}

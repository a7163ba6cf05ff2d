/*
 * Paints a tile button by hand and lets Enter click it. Colours are fetched from the theme at each
 * paint, so a state or theme change needs no more than a repaint. Subclasses that keep looks of
 * their own rebuild them in applyTheme(), which the theme connection calls before that repaint.
 */
#include "abstractbutton.h"

#include "thememanager.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

AbstractButton::AbstractButton(QWidget *parent)
    : QAbstractButton(parent)
{
    // Qt then repaints on enter and leave, which the underMouse() case of paintEvent() relies on.
    setAttribute(Qt::WA_Hover);
    // Reached with Tab, not taken by a click, so touch use shows no focus mark.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(Controls::ThemeManager::instance(), &Controls::ThemeManager::themeChanged, this, [this] {
        applyTheme();
        update();
    });
}

QSize AbstractButton::sizeHint() const
{
    return QSize(160, 60).expandedTo(QAbstractButton::sizeHint());
}

QSize AbstractButton::minimumSizeHint() const
{
    return QSize(60, 40).expandedTo(QAbstractButton::minimumSizeHint());
}

void AbstractButton::paintEvent(QPaintEvent *)
{
    const Controls::ThemeManager *theme = Controls::ThemeManager::instance();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);

    QColor fill = theme->buttonColor();
    QColor edge = theme->borderColor();
    // The first match wins: a disabled tile that is also checked keeps the plain colours, faded,
    // and a checked one shows the pressed fill while held down.
    if (!isEnabled()) {
        fill.setAlphaF(0.55);
    } else if (isDown()) {
        fill = theme->buttonPressedColor();
        edge = theme->highlightColor();
    } else if (isChecked()) {
        fill = theme->buttonCheckedColor();
        edge = theme->highlightColor();
    } else if (underMouse()) {
        fill = theme->buttonHoverColor();
    }
    // A one-pixel pen is centred on its path, so the half-pixel inset keeps the stroke inside: a
    // width of 160 gives edges at 0.5 and 159.5.
    const QRectF tile = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(edge, 1.0));
    painter.setBrush(fill);
    painter.drawRoundedRect(tile, 6, 6);
    if (isChecked() && isEnabled()) {
        // An accent bar on the left edge marks the selected tile.
        painter.setPen(Qt::NoPen);
        painter.setBrush(theme->highlightColor());
        painter.drawRoundedRect(QRectF(tile.left() + 3, tile.top() + 8, 3, tile.height() - 16), 1.5, 1.5);
    }

    if (hasFocus()) {
        // The keyboard's place: a ring inside the tile, apart from the checked edge.
        QPen ring(theme->highlightColor(), 2.0);
        ring.setStyle(Qt::DashLine);
        painter.setPen(ring);
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(tile.adjusted(2.5, 2.5, -2.5, -2.5), 4, 4);
    }

    QStyleOption option;
    option.initFrom(this);
    // initFrom() knows nothing of checked or down; without these flags :checked and :pressed rules
    // would not match.
    if (isChecked())
        option.state |= QStyle::State_On;
    if (isDown())
        option.state |= QStyle::State_Sunken;
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}

bool AbstractButton::event(QEvent *event)
{
    if (event->type() == QEvent::EnabledChange)
        update();
    return QAbstractButton::event(event);
}

void AbstractButton::keyPressEvent(QKeyEvent *event)
{
    // Enter acts as a click, as Space already does.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !event->isAutoRepeat()
        && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        // Auto-repeat is left out so that a held key clicks once, and the keypad flag is masked
        // because the keypad's Enter carries it.
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void AbstractButton::applyTheme()
{
}

void AbstractButton::repolishAll()
{
    // Qt does not re-evaluate style rules when a dynamic property changes, so the style is taken
    // off and put on again.
    style()->unpolish(this);
    style()->polish(this);
    const QList<QLabel *> labels = findChildren<QLabel *>();
    for (QLabel *label : labels) {
        label->style()->unpolish(label);
        label->style()->polish(label);
    }
    update();
}

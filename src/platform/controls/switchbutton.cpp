/*
 * Shows an on/off state as a pair of joined segments at the right of a tile. Clicks on a segment
 * or on the tile go through trigger(), which stores the state, redraws the pair and emits
 * statusChanged only for a real change. m_status is the one source of truth: the segments' check
 * marks are always set from it. Sizes depend on the compact mode and colours on the theme.
 */
#include "switchbutton.h"

#include "stylesheetonpolish.h"
#include "thememanager.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace {

// Without keyboard focus, so a segment does not take the focus from elsewhere when it is clicked.
QPushButton *makeSegment(const QString &name, const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setCheckable(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::PointingHandCursor);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

} // namespace

SwitchButton::SwitchButton(QWidget *parent)
    : InfoButton(parent)
    , m_on(makeSegment(QStringLiteral("btnOn"), tr("On"), this))
    , m_off(makeSegment(QStringLiteral("btnOff"), tr("Off"), this))
{
    boxLayout()->setDirection(QBoxLayout::LeftToRight);
    boxLayout()->setSpacing(0);
    // The stretch takes the spare width and pushes both segments to the right edge.
    boxLayout()->addStretch(1);
    boxLayout()->addWidget(m_on, 0, Qt::AlignVCenter);
    boxLayout()->addWidget(m_off, 0, Qt::AlignVCenter);

    connect(m_on, &QPushButton::clicked, this, [this] { trigger(true); });
    connect(m_off, &QPushButton::clicked, this, [this] { trigger(false); });
    // A click on the tile outside the pair toggles.
    connect(this, &QAbstractButton::clicked, this, [this] { trigger(!m_status); });
    setCompactMode(false);
    showStatus();
    applyTheme();
}

// Emits nothing, so code can show a state without setting off the handlers of a user's change.
void SwitchButton::setStatus(bool on)
{
    m_status = on;
    showStatus();
}

void SwitchButton::trigger(bool on)
{
    const bool changed = on != m_status;
    // Runs even when nothing changes: a click on the segment already set has unchecked it by then,
    // and this checks it again. It also comes before the signal, so handlers find the new state in
    // place.
    setStatus(on);
    if (changed)
        emit statusChanged(on);
}

void SwitchButton::setCompactMode(bool compact)
{
    m_compact = compact;
    // The segments have a fixed size policy, so the minimum sets how far they grow beyond their
    // size hint: at least 52 by 32, or 36 by 26 when compact.
    const QSize size = compact ? QSize(36, 26) : QSize(52, 32);
    m_on->setMinimumSize(size);
    m_off->setMinimumSize(size);
    m_on->resize(size);
    m_off->resize(size);
    boxLayout()->setContentsMargins(12, 6, compact ? 6 : 10, 6);
    updateGeometry();
}

// The stock version would toggle a checkable tile on each click.
void SwitchButton::nextCheckState()
{
    // The status, not the checked state, carries the switch.
}

void SwitchButton::showStatus()
{
    // Exactly one segment is checked at a time, without a button group to enforce it.
    m_on->setChecked(m_status);
    m_off->setChecked(!m_status);
}

void SwitchButton::applyTheme()
{
    InfoButton::applyTheme();
    const Controls::ThemeManager *theme = Controls::ThemeManager::instance();
    // Segments are plain push buttons; their look is set here so that it does
    // not depend on an application style sheet.
    const QString sheet = QStringLiteral(
        "QPushButton { color: %1; background-color: %2; border: 1px solid %3; padding: 0px; font-weight: 600; }"
        "QPushButton#btnOn { border-top-left-radius: 5px; border-bottom-left-radius: 5px; border-right: none; }"
        "QPushButton#btnOff { border-top-right-radius: 5px; border-bottom-right-radius: 5px; }"
        "QPushButton#btnOn:checked { color: #ffffff; background-color: %4; border-color: %4; }"
        "QPushButton#btnOff:checked { color: %5; background-color: %6; }"
        "QPushButton:disabled { color: %7; }"
        // A switch that cannot be used must not look like one that can, whichever side is set.
        "QPushButton#btnOn:checked:disabled, QPushButton#btnOff:checked:disabled"
        " { color: %7; background-color: %2; border-color: %3; }")
        .arg(theme->secondaryTextColor().name(), theme->backgroundColor().name(), theme->borderColor().name(),
             theme->onColor().name(), theme->textColor().name(), theme->borderColor().name(),
             theme->disabledTextColor().name());
    // Both segments share one sheet, and the object names pick the rounded side for each. The left
    // one has no right border, so the left border of its neighbour serves as the single line
    // between them. Before the first polish the sheet only waits, and a theme change in that time
    // simply replaces it.
    Controls::setStyleSheetOnPolish(m_on, sheet);
    Controls::setStyleSheetOnPolish(m_off, sheet);
}

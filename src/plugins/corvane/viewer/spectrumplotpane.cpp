/*
 * Lays out a plot between a header row of three labels and a footer row of two, and passes all
 * theme styling on to Controls. The setters change only label texts; the plot's graphs, axes and
 * replots are left to whoever fetches it through plot(). The free functions at the end let other
 * plots and labels take the same look without calling Controls themselves.
 */
#include "spectrumplotpane.h"

#include <controls/plottheme.h>
#include <controls/qcustomplot.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace Analog {

namespace {

constexpr int kReadoutPointSize = 10;

} // namespace

// All children get this pane as parent, so Qt deletes them with it. The footer starts with
// placeholder texts, while the header stays blank until its texts are set.
SpectrumPlotPane::SpectrumPlotPane(QWidget *parent)
    : QWidget(parent)
    , m_left(new QLabel(this))
    , m_centre(new QLabel(this))
    , m_right(new QLabel(this))
    , m_plot(new QCustomPlot(this))
    , m_start(new QLabel(QStringLiteral("Start: -"), this))
    , m_stop(new QLabel(QStringLiteral("Stop: -"), this))
{
    m_left->setObjectName(QStringLiteral("spectrumLeftLabel"));
    m_centre->setObjectName(QStringLiteral("spectrumCentreLabel"));
    m_right->setObjectName(QStringLiteral("spectrumRightLabel"));
    m_start->setObjectName(QStringLiteral("spectrumStartLabel"));
    m_stop->setObjectName(QStringLiteral("spectrumStopLabel"));
    // Only the header labels carry this property; the footer labels go without it.
    for (QLabel *label : {m_left, m_centre, m_right})
        label->setProperty("spectrumHeaderLabel", true);
    m_left->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_centre->setAlignment(Qt::AlignCenter);
    m_right->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_start->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_stop->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(10, 10, 1, 0);
    header->setSpacing(4);
    header->addWidget(m_left, 0, Qt::AlignLeft | Qt::AlignVCenter);
    // Equal stretches on both sides share the spare width, which pushes the outer labels to the
    // edges.
    header->addStretch(1);
    header->addWidget(m_centre, 0, Qt::AlignCenter);
    header->addStretch(1);
    header->addWidget(m_right, 0, Qt::AlignRight | Qt::AlignVCenter);
    column->addLayout(header);

    m_plot->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // The only item with a stretch factor, so the plot takes the height the two rows leave.
    column->addWidget(m_plot, 1);

    auto *footer = new QHBoxLayout;
    footer->setContentsMargins(10, 3, 1, 3);
    footer->setSpacing(4);
    footer->addWidget(m_start, 0, Qt::AlignLeft | Qt::AlignVCenter);
    footer->addStretch(1);
    footer->addWidget(m_stop, 0, Qt::AlignRight | Qt::AlignVCenter);
    column->addLayout(footer);

    // The centre label has no text yet; setHeaderTexts shows it once it gets one.
    m_centre->setVisible(false);
    // Needs all five labels, so it comes after they are created.
    refreshLabelStyles();
}

void SpectrumPlotPane::setHeaderTexts(const QString &left, const QString &centre, const QString &right)
{
    m_left->setText(left);
    m_centre->setText(centre);
    m_centre->setVisible(!centre.isEmpty());
    m_right->setText(right);
}

// Leaves the left and centre labels alone, so a new result can update its RBW without repeating
// the other texts.
void SpectrumPlotPane::setHeaderRightText(const QString &text)
{
    m_right->setText(text);
}

void SpectrumPlotPane::setFooterTexts(const QString &start, const QString &stop)
{
    m_start->setText(start);
    m_stop->setText(stop);
}

void SpectrumPlotPane::refreshLabelStyles()
{
    // The styles are applied per label and do not follow the theme by themselves, so the owner
    // must call this after a change.
    for (QLabel *label : {m_left, m_centre, m_right, m_start, m_stop})
        styleSpectrumLabel(label, kReadoutPointSize);
}

QColor spectrumLabelColor()
{
    return Controls::plotReadoutColor();
}

void styleSpectrumLabel(QLabel *label, int pointSize)
{
    Controls::stylePlotReadoutLabel(label, pointSize);
}

void applySpectrumPlotTheme(QCustomPlot *plot, bool bottomTickLabels, const QMargins &minimumMargins)
{
    Controls::applyPlotTheme(plot, bottomTickLabels, minimumMargins);
}

} // namespace Analog

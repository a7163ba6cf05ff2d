/*
 * Shows a multitone spectrum in a non-modal window, with readouts above and below the plot and a
 * details box floating over it. The constructor builds the widgets, then the graph, then applies
 * the theme, and later steps rely on the earlier ones. setSpectrum feeds the plot and its
 * readouts, while setResultSummary feeds the box. Text, theme, resize and show changes all end in
 * placeDetailsBox, which shares the box position with the dragging done in eventFilter.
 */
#include "multitonespectrumdialog.h"

#include <controls/plottheme.h>
#include <controls/qcustomplot.h>
#include <controls/thememanager.h>
#include <utils/unitformat.h>

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <cmath>

namespace VYRN {
namespace {

// The level axis is fixed at 180 units. The reference label's text repeats the top value, so the
// two must be changed together.
constexpr double kLevelTop = 10;
constexpr double kLevelBottom = -170;
constexpr int kBoxInset = 12;
const QMargins kPlotMargins(6, 2, 6, 6);

bool dark()
{
    return Controls::ThemeManager::instance()->isDark();
}

QColor traceColor()
{
    return dark() ? QColor(Qt::yellow) : QColor(QStringLiteral("#F57C00"));
}

bool usable(const MultitoneModule::MultitoneSummary &summary)
{
    // Also protects the division by sampleRate in detailTexts.
    return summary.sampleCount != 0 && summary.sampleRate > 0;
}

QString frequencyText(double hz)
{
    // The unit is chosen from the magnitude, so negative frequencies scale alike, and before
    // rounding: 999999999.9 Hz reads 1000.000000 MHz, not 1 GHz.
    const double magnitude = std::abs(hz);
    if (magnitude >= 1e9)
        return QStringLiteral("%1 GHz").arg(hz / 1e9, 0, 'f', 6);
    if (magnitude >= 1e6)
        return QStringLiteral("%1 MHz").arg(hz / 1e6, 0, 'f', 6);
    if (magnitude >= 1e3)
        return QStringLiteral("%1 kHz").arg(hz / 1e3, 0, 'f', 6);
    return QStringLiteral("%1 Hz").arg(hz, 0, 'f', 6);
}

// Two decimals; a value that would read -0.00 reads 0.00.
QString levelText(double value, const QString &unit)
{
    // Average power arrives as -papr, which is a negative zero for a crest factor of 1 and would
    // otherwise print its sign.
    if (std::abs(value) < 0.005)
        value = 0;
    return QStringLiteral("%1 %2").arg(value, 0, 'f', 2).arg(unit);
}

} // namespace

MultitoneSpectrumDialog::MultitoneSpectrumDialog(QWidget *parent)
    : MultitoneSpectrumView(parent)
{
    setModal(false);
    setWindowModality(Qt::NonModal);
    // Keeps this window from counting as one whose closing decides when the application quits.
    setAttribute(Qt::WA_QuitOnClose, false);
    setWindowTitle(tr("Waveform Viewer"));
    resize(920, 620);
    setObjectName(QStringLiteral("multitoneSpectrumDialog"));

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    const auto readout = [this](const QString &text, const char *name) {
        auto *label = new QLabel(text, this);
        label->setObjectName(QLatin1String(name));
        return label;
    };
    m_reference = readout(tr("10.00 dBFS"), "referenceLabel");
    m_title = readout(tr("Spectrum"), "titleLabel");
    m_rbw = readout(tr("RBW -"), "rbwLabel");
    auto *header = new QHBoxLayout;
    header->setContentsMargins(10, 10, 1, 0);
    header->setSpacing(4);
    header->addWidget(m_reference, 0, Qt::AlignLeft | Qt::AlignVCenter);
    header->addStretch(1);
    header->addWidget(m_title, 0, Qt::AlignCenter);
    header->addStretch(1);
    header->addWidget(m_rbw, 0, Qt::AlignRight | Qt::AlignVCenter);
    column->addLayout(header);

    auto *container = new QWidget(this);
    auto *stack = new QStackedLayout(container);
    // StackAll keeps both layers visible at the same size, with the overlay on top. The box is a
    // child of the overlay, so the overlay's size is also the limit for moving the box.
    stack->setStackingMode(QStackedLayout::StackAll);
    stack->setContentsMargins(0, 0, 0, 0);
    m_plot = new QCustomPlot(container);
    m_plot->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_overlay = new QWidget(container);
    stack->addWidget(m_plot);
    stack->addWidget(m_overlay);
    stack->setCurrentWidget(m_overlay);
    m_overlay->raise();
    buildDetailsBox();
    m_box->raise();
    column->addWidget(container, 1);

    m_start = readout(QStringLiteral("Start: -"), "startLabel");
    m_stop = readout(QStringLiteral("Stop: -"), "stopLabel");
    auto *footer = new QHBoxLayout;
    footer->setContentsMargins(10, 3, 1, 3);
    footer->setSpacing(4);
    footer->addWidget(m_start, 0, Qt::AlignLeft);
    footer->addStretch(1);
    footer->addWidget(m_stop, 0, Qt::AlignRight);
    column->addLayout(footer);

    // The order matters: applyTheme styles the labels, the box and the plot, and repaints the
    // graph that setUpPlot adds.
    setUpPlot();
    applyTheme();
    placeDetailsBox();
    // Passing this as the context ends the connection when the dialog is destroyed.
    connect(Controls::ThemeManager::instance(), &Controls::ThemeManager::themeChanged, this,
            &MultitoneSpectrumDialog::applyTheme);
}

void MultitoneSpectrumDialog::buildDetailsBox()
{
    m_box = new QFrame(m_overlay);
    m_box->setObjectName(QStringLiteral("waveformDetailsFrame"));
    auto *grid = new QGridLayout(m_box);
    grid->setContentsMargins(12, 10, 12, 10);
    grid->setHorizontalSpacing(18);
    grid->setVerticalSpacing(4);
    auto *title = new QLabel(tr("Waveform Details"), m_box);
    title->setObjectName(QStringLiteral("waveformDetailsTitle"));
    grid->addWidget(title, 0, 0, 1, 2);
    // The order must match the list returned by detailTexts, since refreshDetails pairs names and
    // values by row number alone.
    const QString names[DetailCount] = {tr("Sample Rate"),  tr("Number of Samples"), tr("Length of Waveform"),
                                        tr("Average Power"), tr("Peak Power"),        tr("PAPR")};
    for (int row = 0; row < DetailCount; ++row) {
        auto *name = new QLabel(names[row], m_box);
        // The stylesheet in applyTheme selects the labels by these two dynamic properties, not by
        // object name.
        name->setProperty("detailName", true);
        m_values[row] = new QLabel(QStringLiteral("-"), m_box);
        m_values[row]->setProperty("detailValue", true);
        grid->addWidget(name, row + 1, 0);
        grid->addWidget(m_values[row], row + 1, 1);
    }
    m_box->setCursor(Qt::OpenHandCursor);
    m_box->installEventFilter(this);
    // A press on a label reaches the label before the frame, so each label needs the filter too,
    // or the box could be dragged only by its bare edges. Labels added after this loop would not
    // be covered.
    for (QLabel *label : m_box->findChildren<QLabel *>()) {
        label->setCursor(Qt::OpenHandCursor);
        label->installEventFilter(this);
    }
}

void MultitoneSpectrumDialog::setUpPlot()
{
    applyPlotLook();
    QCPGraph *graph = m_plot->addGraph();
    graph->setPen(QPen(QBrush(traceColor()), 1.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    // With adaptive sampling on, QCustomPlot may thin out dense data before drawing it; off, the
    // points are drawn as given.
    graph->setAdaptiveSampling(false);
    QSharedPointer<QCPAxisTickerFixed> levels(new QCPAxisTickerFixed);
    // Ticks fall on multiples of 18, so the fixed range shows 0, -18 and so on down to -162.
    levels->setTickStep(18);
    m_plot->yAxis->setTicker(levels);
    m_plot->yAxis->setRange(kLevelBottom, kLevelTop);
}

void MultitoneSpectrumDialog::applyPlotLook()
{
    // Runs at setup and again on each theme change. The axis settings follow the shared theme call
    // so that they have the last word.
    Controls::applyPlotTheme(m_plot, false, kPlotMargins);
    m_plot->xAxis->setTicks(false);
    m_plot->yAxis->setNumberFormat(QStringLiteral("f"));
    m_plot->yAxis->setNumberPrecision(2);
}

void MultitoneSpectrumDialog::setSpectrum(const MultitoneModule::MultitoneSpectrum &spectrum)
{
    const QVector<double> &frequencies = spectrum.frequencies;
    // Unusable input leaves the previous trace and readouts in place.
    if (!m_plot || frequencies.isEmpty() || spectrum.levels.isEmpty() || frequencies.size() != spectrum.levels.size())
        return;
    // The end points are taken by position, so the frequencies must come in ascending order for
    // the span and the Start and Stop texts to be right.
    const double first = frequencies.first();
    const double last = frequencies.last();
    m_plot->graph(0)->setData(frequencies, spectrum.levels);
    m_plot->yAxis->setRange(kLevelBottom, kLevelTop);
    // Ten equal grid divisions; the axis itself shows no ticks or labels.
    Controls::setPlotSpanDivisions(m_plot->xAxis, first, last);

    m_start->setText(Utils::normalizeFrequency(first));
    m_stop->setText(Utils::normalizeFrequency(last));
    m_rbw->setText(tr("RBW %1").arg(Utils::normalizeFrequency(spectrum.resolutionBandwidth)));
    // A queued replot is drawn from the event loop, so several changes in a row can share one
    // redraw.
    m_plot->replot(QCustomPlot::rpQueuedReplot);
}

QStringList MultitoneSpectrumDialog::detailTexts(const MultitoneModule::MultitoneSummary &summary)
{
    // Returns one dash per row, so the box keeps its layout when there is no result.
    if (!usable(summary))
        return QVector<QString>(DetailCount, QStringLiteral("-")).toList();
    // The peak is taken as 0 dBFS, which puts the average below it by the crest factor in dB. A
    // crest factor of 2 gives 6.02 dB PAPR and -6.02 dBFS average. A factor of zero or less would
    // have no usable logarithm and counts as 0 dB.
    const double papr = summary.crestFactor > 0 ? 20 * std::log10(summary.crestFactor) : 0.0;
    const QString dbfs = QStringLiteral("dBFS");
    return {frequencyText(summary.sampleRate),
            QString::number(summary.sampleCount),
            Utils::normalizeTimeSpan(double(summary.sampleCount) / summary.sampleRate, 2),
            levelText(-papr, dbfs),
            levelText(0, dbfs),
            levelText(papr, QStringLiteral("dB"))};
}

void MultitoneSpectrumDialog::setResultSummary(const MultitoneModule::MultitoneSummary &summary)
{
    m_summary = summary;
    refreshDetails();
    placeDetailsBox();
}

void MultitoneSpectrumDialog::refreshDetails()
{
    const QStringList texts = detailTexts(m_summary);
    for (int row = 0; row < DetailCount; ++row)
        m_values[row]->setText(texts.value(row));
    // New texts can change the box's width, so it is resized and then placed again to keep its
    // distance from the edge.
    m_box->adjustSize();
    placeDetailsBox();
}

void MultitoneSpectrumDialog::applyTheme()
{
    setStyleSheet(QStringLiteral("QDialog#multitoneSpectrumDialog { background-color: %1; }")
                          .arg(Controls::ThemeManager::instance()->backgroundColor().name()));
    for (QLabel *label : {m_reference, m_title, m_rbw, m_start, m_stop})
        Controls::stylePlotReadoutLabel(label, 10);

    const bool isDark = dark();
    const QString background = isDark ? QStringLiteral("rgba(18, 22, 28, 220)") : QStringLiteral("rgba(255, 255, 255, 235)");
    const QString border = isDark ? QStringLiteral("#3C4A57") : QStringLiteral("#CBD5DF");
    const QString value = isDark ? QStringLiteral("#F3F7FA") : QStringLiteral("#17212B");
    const QString name = isDark ? QStringLiteral("#AEC4D0") : QStringLiteral("#43515D");
    // The multi-argument arg fills all the markers in one pass, so %5 can appear several times and
    // inserted text is not searched for markers.
    m_box->setStyleSheet(
            QStringLiteral("QFrame#waveformDetailsFrame { background-color: %1; border: 1px solid %2; "
                           "border-radius: 4px; }\n"
                           "QLabel#waveformDetailsTitle { color: %3; font-family: \"%5\"; font-size: 11pt; "
                           "font-weight: 600; border: none; background: transparent; }\n"
                           "QLabel[detailName=\"true\"] { color: %4; font-family: \"%5\"; font-size: 10pt; "
                           "border: none; background: transparent; }\n"
                           "QLabel[detailValue=\"true\"] { color: %3; font-family: \"%5\"; font-size: 10pt; "
                           "border: none; background: transparent; }")
                    .arg(background, border, value, name, Controls::plotReadoutFontFamily()));
    // The stylesheet sets fonts and borders, which changes the size the box needs.
    m_box->adjustSize();
    placeDetailsBox();

    applyPlotLook();
    // The trace colour depends on the theme, so the pen is rebuilt here with the same style as in
    // setUpPlot.
    if (m_plot->graphCount() > 0)
        m_plot->graph(0)->setPen(QPen(QBrush(traceColor()), 1.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    m_plot->replot(QCustomPlot::rpQueuedReplot);
}

QPoint MultitoneSpectrumDialog::bounded(const QPoint &position) const
{
    const auto clamp = [](int value, int overlayExtent, int boxExtent) {
        // With an overlay 900 wide and a box 250 wide, upper is 638: a wanted x of 700 becomes
        // 638, and -5 becomes 12. If the box does not fit, upper falls back to the inset, so the
        // top left corner stays visible and the far side overflows.
        const int upper = std::max(kBoxInset, overlayExtent - boxExtent - kBoxInset);
        return std::max(kBoxInset, std::min(value, upper));
    };
    return QPoint(clamp(position.x(), m_overlay->width(), m_box->width()),
                  clamp(position.y(), m_overlay->height(), m_box->height()));
}

void MultitoneSpectrumDialog::placeDetailsBox()
{
    if (!m_overlay || !m_box)
        return;
    QPoint wanted = m_boxPosition;
    // Until the user takes hold of the box, it follows the top right corner as the overlay changes
    // width.
    if (!m_movedByUser) {
        const QSize size = m_box->sizeHint().expandedTo(m_box->minimumSizeHint());
        wanted = QPoint(m_overlay->width() - size.width() - kBoxInset, kBoxInset);
    }
    m_box->adjustSize();
    const QPoint position = bounded(wanted);
    m_box->move(position);
    // The bounded position is stored, so a box pushed inward by a smaller window does not move
    // back when the window grows.
    if (m_movedByUser)
        m_boxPosition = position;
}

bool MultitoneSpectrumDialog::eventFilter(QObject *watched, QEvent *event)
{
    auto *widget = qobject_cast<QWidget *>(watched);
    // The filter sits on the frame and its labels, so an event may come from either; both count as
    // the box.
    const bool inBox = widget && m_box && (widget == m_box || m_box->isAncestorOf(widget));
    const QEvent::Type type = event->type();
    const bool mouseEvent =
        type == QEvent::MouseButtonPress || type == QEvent::MouseMove || type == QEvent::MouseButtonRelease;
    if (!inBox || !mouseEvent)
        return QDialog::eventFilter(watched, event);
    const auto *mouse = static_cast<QMouseEvent *>(event);
    switch (type) {
    case QEvent::MouseButtonPress:
        if (mouse->button() != Qt::LeftButton)
            break;
        // Global coordinates are mapped to the overlay because a label reports positions relative
        // to itself. A press at (700, 40) on a box at (638, 12) stores (62, 28), and a move to
        // (600, 100) then asks for (538, 72).
        m_dragOffset = m_overlay->mapFromGlobal(mouse->globalPos()) - m_box->pos();
        m_movedByUser = true;
        m_dragging = true;
        m_box->setCursor(Qt::ClosedHandCursor);
        // The grab sends further moves to the frame even if the press began on a label or the
        // pointer leaves the box.
        m_box->grabMouse();
        event->accept();
        return true;
    case QEvent::MouseMove:
        if (!m_dragging || !(mouse->buttons() & Qt::LeftButton))
            break;
        m_boxPosition = bounded(m_overlay->mapFromGlobal(mouse->globalPos()) - m_dragOffset);
        m_box->adjustSize();
        // Bounded again because adjustSize may have changed the extent that the first limit was
        // based on.
        m_boxPosition = bounded(m_boxPosition);
        m_box->move(m_boxPosition);
        return true;
    case QEvent::MouseButtonRelease:
        if (mouse->button() != Qt::LeftButton || !m_dragging)
            break;
        m_dragging = false;
        // Released only while the frame still holds the grab, as another widget may have taken it
        // during the drag.
        if (QWidget::mouseGrabber() == m_box)
            m_box->releaseMouse();
        m_box->setCursor(Qt::OpenHandCursor);
        return true;
    default:
        break;
    }
    // Other buttons, and moves or releases outside a drag, get the default handling.
    return QDialog::eventFilter(watched, event);
}

void MultitoneSpectrumDialog::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    placeDetailsBox();
}

void MultitoneSpectrumDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Sizes known before the window is shown may not be final, so the box is placed once more.
    placeDetailsBox();
}

} // namespace VYRN

// What MultitoneSpectrumView::create looks up once this library is loaded.
extern "C" Q_DECL_EXPORT VYRN::MultitoneSpectrumView *kestravaMakeMultitoneSpectrumDialog(QWidget *parent)
{
    // Ownership passes to the parent if there is one, otherwise to the caller. C linkage keeps the
    // exported name unmangled, so it must stay in step with the name used for the lookup.
    return new VYRN::MultitoneSpectrumDialog(parent);
}

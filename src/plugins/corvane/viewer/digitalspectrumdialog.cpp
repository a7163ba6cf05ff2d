/*
 * Builds the three-page waveform viewer and keeps its plots up to date. The constructor creates
 * the widgets, sets up both plots and only then connects the signals, since the refresh code works
 * on graphs that already exist. I/Q words are scaled into m_time, m_i and m_q, and refreshIq draws
 * from these, so a legend toggle redraws without new data. Spectrum results go straight to their
 * plot. A theme change restyles everything in place and leaves the data alone.
 */
#include "digitalspectrumdialog.h"

#include "spectrumplotpane.h"

#include <business/unitadapters.h>
#include <controls/plottheme.h>
#include <controls/qcustomplot.h>
#include <controls/thememanager.h>
#include <utils/unitformat.h>

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace Analog {

namespace {

// Half a unit below the lowest label, so the -100 line stays clear of the plot's bottom edge.
constexpr double kLevelFloor = -100.5;
constexpr double kLevelTop = 0;

bool dark()
{
    return Controls::ThemeManager::instance()->isDark();
}

QPen tracePen(const QColor &color)
{
    return QPen(QBrush(color), 1.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
}

// The icon depends on both the checked state and the theme, so this must run whenever either
// changes.
void updateToggleIcon(QToolButton *toggle)
{
    const bool light = !dark();
    QString path = toggle->isChecked() ? QStringLiteral(":/Controls/Image/checkbox_checked")
                                       : QStringLiteral(":/Controls/Image/checkbox_unchecked");
    if (light)
        path += QStringLiteral("_light");
    toggle->setIcon(QIcon(path));
}

// The shared look, then a box on four sides: the top and right axes carry the base
// pens of the bottom and left ones, without ticks or labels.
void framePlot(QCustomPlot *plot, bool bottomTickLabels, const QMargins &minimumMargins)
{
    // The theme comes first because the base pens copied below are the ones it leaves on the
    // bottom and left axes.
    applySpectrumPlotTheme(plot, bottomTickLabels, minimumMargins);
    plot->axisRect()->setMargins(QMargins(0, 12, 0, 0));
    for (QCPAxis *axis : {plot->xAxis2, plot->yAxis2}) {
        axis->setVisible(true);
        axis->setTicks(false);
        axis->setTickLabels(false);
    }
    plot->xAxis2->setBasePen(plot->xAxis->basePen());
    plot->yAxis2->setBasePen(plot->yAxis->basePen());
}

const QMargins kIqMargins(6, 12, 48, 12);
const QMargins kSpectrumMargins(6, 2, 6, 6);

void frameSpectrumPlot(QCustomPlot *plot)
{
    // Both setup and theme refresh come through here, so the bottom ticks are switched off again
    // each time the shared look has been applied.
    framePlot(plot, false, kSpectrumMargins);
    plot->xAxis->setTicks(false);
}

// A tab page with a column of the given margins and spacing.
QVBoxLayout *addPage(QTabWidget *tabs, const char *name, const QString &title, int margins, int spacing)
{
    auto *page = new QWidget(tabs);
    page->setObjectName(QLatin1String(name));
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(margins, margins, margins, margins);
    column->setSpacing(spacing);
    tabs->addTab(page, title);
    return column;
}

QCPGraph *addTrace(QCustomPlot *plot, const QColor &color)
{
    QCPGraph *graph = plot->addGraph();
    graph->setPen(tracePen(color));
    // Draws the samples as they are; adaptive sampling would merge dense points into fewer lines.
    graph->setAdaptiveSampling(false);
    return graph;
}

} // namespace

DigitalSpectrumDialog::DigitalSpectrumDialog(QWidget *parent)
    : DigitalSpectrumView(parent, tr("Waveform Viewer"), Controls::TitleBar::Close, QDialogButtonBox::NoButton)
{
    setModal(false);
    setWindowModality(Qt::NonModal);
    // An open viewer does not keep the application running once its other windows are closed.
    setAttribute(Qt::WA_QuitOnClose, false);
    setMinimumSize(920, 655);
    resize(920, 655);
    setObjectName(QStringLiteral("DigitalSpectrumDialog"));

    auto *content = new QVBoxLayout(contentWidget());
    content->setContentsMargins(0, 0, 0, 0);
    m_tabs = new QTabWidget(contentWidget());
    m_tabs->setObjectName(QStringLiteral("digitalSpectrumTabWidget"));
    m_tabs->setDocumentMode(true);
    content->addWidget(m_tabs);

    QVBoxLayout *iqColumn = addPage(m_tabs, "iqTabPage", tr("I/Q"), 2, 2);
    auto *legend = new QHBoxLayout;
    legend->setContentsMargins(8, 2, 8, 0);
    legend->setSpacing(12);
    legend->addStretch();
    legend->addWidget(legendItem(QStringLiteral("I"), tr("Show I Trace"), &m_iToggle));
    legend->addWidget(legendItem(QStringLiteral("Q"), tr("Show Q Trace"), &m_qToggle));
    iqColumn->addLayout(legend);
    // Created without a parent; the page takes ownership when its layout receives the plot.
    m_iqPlot = new QCustomPlot;
    m_iqPlot->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    iqColumn->addWidget(m_iqPlot, 1);

    m_pane = new SpectrumPlotPane;
    addPage(m_tabs, "spectrumTabPage", tr("Spectrum"), 2, 2)->addWidget(m_pane, 1);
    // Placeholders until the first result. setSpectrumData later replaces only the right-hand
    // text, so the left one stays.
    m_pane->setHeaderTexts(tr("0.00 dBFS"), QString(), tr("RBW -"));
    // Borrowed: the pane owns this plot and deletes it.
    m_spectrumPlot = m_pane->plot();

    // Stays empty until attachConstellationWidget moves the panel's widget in.
    m_constellationHost = new QWidget;
    m_constellationHost->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto *hostLayout = new QVBoxLayout(m_constellationHost);
    hostLayout->setContentsMargins(0, 0, 0, 0);
    hostLayout->setSpacing(0);
    addPage(m_tabs, "constellationTabPage", tr("ConstellationDiagram"), 6, 0)->addWidget(m_constellationHost, 1);

    // Both calls need the plots created above, and the I/Q graphs must exist before a toggle can
    // reach refreshIq.
    setUpIqPlot();
    setUpSpectrumPlot();

    for (QToolButton *toggle : {m_iToggle, m_qToggle})
        connect(toggle, &QToolButton::toggled, this, &DigitalSpectrumDialog::refreshIq);
    connect(Controls::ThemeManager::instance(), &Controls::ThemeManager::themeChanged, this,
            &DigitalSpectrumDialog::refreshTheme);
}

// Builds one legend entry and hands its button back through toggle, which must not be null. The
// returned item is parented to the dialog until a layout places it.
QWidget *DigitalSpectrumDialog::legendItem(const QString &text, const QString &toolTip, QToolButton **toggle)
{
    const QString traceName = text.toLower();
    auto *item = new QWidget(this);
    item->setProperty("waveformLegendItem", true);
    item->setProperty("traceName", traceName);
    auto *row = new QHBoxLayout(item);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(5);

    auto *button = new QToolButton(item);
    button->setObjectName(QStringLiteral("traceToggleButton"));
    button->setCheckable(true);
    button->setChecked(true);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    button->setIconSize(QSize(25, 25));
    button->setToolTip(toolTip);
    // The button was checked before its signal is connected, so the first icon has to be set by
    // hand.
    updateToggleIcon(button);
    // Before the trace refresh is connected, so the icon changes first.
    connect(button, &QToolButton::toggled, button, [button] { updateToggleIcon(button); });
    row->addWidget(button);

    auto *swatch = new QFrame(item);
    swatch->setObjectName(QStringLiteral("traceSwatch"));
    swatch->setProperty("traceName", traceName);
    swatch->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    row->addWidget(swatch);

    auto *label = new QLabel(text, item);
    label->setObjectName(QStringLiteral("traceLabel"));
    label->setProperty("traceName", traceName);
    row->addWidget(label);

    *toggle = button;
    return item;
}

QColor DigitalSpectrumDialog::iColor()
{
    return dark() ? QColor(232, 216, 61) : QColor(QStringLiteral("#F57C00"));
}

QColor DigitalSpectrumDialog::qColor()
{
    return dark() ? QColor(35, 233, 255) : QColor(QStringLiteral("#0288D1"));
}

QColor DigitalSpectrumDialog::spectrumColor()
{
    return dark() ? QColor(Qt::yellow) : QColor(QStringLiteral("#F57C00"));
}

void DigitalSpectrumDialog::setUpIqPlot()
{
    framePlot(m_iqPlot, true, kIqMargins);
    addTrace(m_iqPlot, iColor());
    addTrace(m_iqPlot, qColor());
    QSharedPointer<QCPAxisTickerText> ticks(new QCPAxisTickerText);
    for (const double v : {-1.0, -0.5, 0.0, 0.5, 1.0})
        ticks->addTick(v, QString::number(v));
    m_iqPlot->yAxis->setTicker(ticks);
    m_iqPlot->yAxis->setRange(-1, 1);
    m_iqPlot->xAxis->setRange(0, 1);
}

void DigitalSpectrumDialog::setUpSpectrumPlot()
{
    frameSpectrumPlot(m_spectrumPlot);
    addTrace(m_spectrumPlot, spectrumColor());
    QSharedPointer<QCPAxisTickerText> ticks(new QCPAxisTickerText);
    // Eleven labels, from -100 to 0 in steps of ten.
    for (int level = -100; level <= 0; level += 10)
        ticks->addTick(level, QString::number(level));
    m_spectrumPlot->yAxis->setTicker(ticks);
    m_spectrumPlot->yAxis->setRange(kLevelFloor, kLevelTop);
}

void DigitalSpectrumDialog::setSpectrumData(const DigitalModule::DigitalSpectrumResult &result)
{
    const QVector<double> &frequencies = result.frequencies;
    // An unusable result returns before anything is touched, so the previous trace and texts
    // remain.
    if (frequencies.isEmpty() || result.levels.isEmpty() || frequencies.size() != result.levels.size())
        return;
    // The ends of the list become the axis span and the footer texts, so the frequencies are
    // expected in ascending order.
    const double first = frequencies.first();
    const double last = frequencies.last();
    m_spectrumPlot->graph(0)->setData(frequencies, result.levels);
    m_spectrumPlot->yAxis->setRange(kLevelFloor, kLevelTop);
    // Ten equal grid divisions; the axis itself shows no ticks or labels.
    Controls::setPlotSpanDivisions(m_spectrumPlot->xAxis, first, last);

    m_pane->setFooterTexts(Utils::normalizeFrequency(first), Utils::normalizeFrequency(last));
    m_pane->setHeaderRightText(tr("RBW %1").arg(Utils::normalizeFrequency(result.rbw)));
    // A queued replot waits for the event loop, so several requests in a row cost one drawing.
    m_spectrumPlot->replot(QCustomPlot::rpQueuedReplot);
}

void DigitalSpectrumDialog::setIqData(const QVector<short> &words, int pairLimit, double sampleRate)
{
    m_time.clear();
    m_i.clear();
    m_q.clear();
    // A trailing word without its partner is dropped: 7 words give 3 pairs.
    const int available = words.size() / 2;
    // With 10 pairs available, a limit of 4 takes the first 4, while 0 or 20 takes all 10.
    const int count = pairLimit >= 1 && pairLimit < available ? pairLimit : available;
    // When this fails the lists stay cleared, and the refresh below then empties the plot.
    if (count >= 1 && sampleRate > 0) {
        m_time.reserve(count);
        m_i.reserve(count);
        m_q.reserve(count);
        for (int k = 0; k < count; ++k) {
            // Time in seconds from the first sample: at a rate of 20e6, sample 1 lies at 50 ns.
            m_time.append(k / sampleRate);
            // 32767 maps to exactly 1, but -32768 would fall just below -1, so the clamp keeps it
            // on the axis.
            m_i.append(std::clamp(words.at(2 * k) / 32767.0, -1.0, 1.0));
            m_q.append(std::clamp(words.at(2 * k + 1) / 32767.0, -1.0, 1.0));
        }
    }
    refreshIq();
}

// Redraws both traces from the stored lists; it runs after new data and after each legend toggle.
void DigitalSpectrumDialog::refreshIq()
{
    if (m_iqPlot->graphCount() < 2)
        return;
    // The last argument promises sorted keys and saves a sort; it holds because setIqData appends
    // rising times.
    m_iqPlot->graph(0)->setData(m_time, m_i, true);
    m_iqPlot->graph(1)->setData(m_time, m_q, true);
    m_iqPlot->graph(0)->setVisible(m_iToggle->isChecked() && !m_i.isEmpty());
    m_iqPlot->graph(1)->setVisible(m_qToggle->isChecked() && !m_q.isEmpty());

    if (!m_time.isEmpty()) {
        const double last = m_time.last();
        m_iqPlot->xAxis->setRange(m_time.first(), last);
        Adapters::TimeUnitAdapter adapter;
        QSharedPointer<QCPAxisTickerText> ticks(new QCPAxisTickerText);
        for (int i = 0; i <= 8; ++i) {
            // Nine labels at eighths of the span, which works because the first time is 0. With
            // last at 8 us they fall on every whole microsecond, and the ninth uses last itself.
            const double at = i < 8 ? i * last * 0.125 : last;
            ticks->addTick(at, adapter.convertFromBaseValue(at, QString()));
        }
        m_iqPlot->xAxis->setTicker(ticks);
    } else {
        // Without samples the axis returns to its initial range.
        m_iqPlot->xAxis->setRange(0, 1);
    }
    m_iqPlot->yAxis->setRange(-1, 1);
    m_iqPlot->replot(QCustomPlot::rpQueuedReplot);
}

void DigitalSpectrumDialog::attachConstellationWidget(QWidget *widget)
{
    if (!widget)
        return;
    QLayout *host = m_constellationHost->layout();
    // A widget already in the host layout is only shown again, so repeated calls are harmless.
    if (host->indexOf(widget) < 0) {
        if (QWidget *owner = widget->parentWidget()) {
            if (QLayout *ownerLayout = owner->layout())
                ownerLayout->removeWidget(widget);
        }
        // Adding it also changes its parent to the host, so from then on it is deleted together
        // with this dialog unless it is moved out.
        host->addWidget(widget);
    }
    widget->show();
}

// Icons, axis pens and trace pens keep the colours they were given, so each must be set again when
// the theme changes. Data, axis ranges and toggle states are not changed here.
void DigitalSpectrumDialog::refreshTheme()
{
    updateToggleIcon(m_iToggle);
    updateToggleIcon(m_qToggle);

    framePlot(m_iqPlot, true, kIqMargins);
    if (m_iqPlot->graphCount() >= 2) {
        m_iqPlot->graph(0)->setPen(tracePen(iColor()));
        m_iqPlot->graph(1)->setPen(tracePen(qColor()));
    }
    m_iqPlot->replot(QCustomPlot::rpQueuedReplot);

    frameSpectrumPlot(m_spectrumPlot);
    if (m_spectrumPlot->graphCount() >= 1)
        m_spectrumPlot->graph(0)->setPen(tracePen(spectrumColor()));
    m_spectrumPlot->replot(QCustomPlot::rpQueuedReplot);

    // The read-outs around the spectrum plot are the pane's own labels, so the pane restyles them.
    m_pane->refreshLabelStyles();
}

} // namespace Analog

// What DigitalSpectrumView::create looks up once this library is loaded.
extern "C" Q_DECL_EXPORT Analog::DigitalSpectrumView *kestravaMakeDigitalSpectrumDialog(QWidget *parent)
{
    // The unmangled function name must stay equal to the string passed in
    // DigitalSpectrumView::create. A given parent owns the dialog; without one the caller must
    // delete it.
    return new Analog::DigitalSpectrumDialog(parent);
}

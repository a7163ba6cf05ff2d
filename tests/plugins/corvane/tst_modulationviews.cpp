/*
 * Checks the spectrum viewer dialog, its spectrum pane and the standard constellation widget
 * against values worked out by hand, and the constellation also against samples from the tallisk
 * library. A synthetic tone goes through DigitalModulator::computeSpectrum into the dialog, whose
 * plots, tickers and labels are then read back. The constellation is checked twice over: its
 * geometry against listed coordinates, and its drawn points against the distinct values found in a
 * generated waveform. Painting is tested by rendering widgets into an image and probing single
 * pixels. The theme is process-wide and goes back to Dark after every test.
 */
#include <corvane/digital/digitalmodulator.h>
#include <corvane/viewer/digitalspectrumdialog.h>
#include <corvane/viewer/spectrumplotpane.h>
#include <corvane/viewer/standardconstellationwidget.h>

#include <business/unitadapters.h>
#include <controls/qcustomplot.h>
#include <controls/thememanager.h>
#include <tallisk/tallisk.h>
#include <utils/unitformat.h>

#include <QLabel>
#include <QPainter>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtMath>

#include <cmath>
#include <complex>
#include <set>
#include <utility>
#include <vector>

using Analog::DigitalSpectrumDialog;
using Analog::SpectrumPlotPane;
using Analog::StandardConstellationWidget;
using Controls::ThemeManager;

namespace {

constexpr double kRate = 1e6;
constexpr double kToneHz = 125e3; // exactly bin 128 of 1024 at kRate

// A complex tone of amplitude 16000: I = cos, Q = sin.
QVector<short> tone(int pairs)
{
    // The words are interleaved, so pair k sits at 2k and 2k + 1. At 1 MHz a 125 kHz tone repeats
    // every 8 pairs: pair 8 is back at phase zero and holds I = 16000 and Q = 0 in words 16 and
    // 17, the two that the trace checks read.
    QVector<short> words;
    for (int k = 0; k < pairs; ++k) {
        const double phase = 2 * M_PI * kToneHz * k / kRate;
        words << short(std::lround(16000 * std::cos(phase))) << short(std::lround(16000 * std::sin(phase)));
    }
    return words;
}

// Reads the text colour back out of a label's style sheet, taking the first "color: " it finds.
// The 7 skipped characters are that key with its trailing space, and the 7 taken are a "#RRGGBB"
// value. Without the key the result is an invalid colour, which matches none of the expected ones.
QColor labelColor(const QLabel *label)
{
    const QString sheet = label->styleSheet();
    const int at = sheet.indexOf(QLatin1String("color: "));
    return at < 0 ? QColor() : QColor(sheet.mid(at + 7, 7));
}

bool sameImage(const QIcon &icon, const QString &path)
{
    return icon.pixmap(25, 25).toImage() == QIcon(path).pixmap(25, 25).toImage();
}

using Cx = std::complex<double>;

// What the library plays for a modulation type, one entry per distinct value: the I/Q
// points of a rectangular-pulse waveform (every sample is a symbol), or for FSK the
// frequency of each symbol, measured in its middle.
std::vector<Cx> playedPoints(int type, bool fsk)
{
    // Generates one waveform and reduces it to its distinct values through a sorted set, so the
    // order of the symbols is lost and repeats collapse. If the generation fails the result is
    // empty, and the caller checks for that before it uses the points.
    TalliskDigitalParams p{};
    p.modulationType = type;
    p.sequenceSeed = 1;
    p.filterType = TALLISK_FILTER_RECTANGULAR;
    p.filterLength = 2;
    p.oversample = 2;
    double rate = 0;
    int symbols = 0;
    int perSymbol = 0;
    if (fsk) {
        p.symbolRate = 1000;
        p.fskDeviation = 4000;
        p.pn = 8;
        rate = 40000;
        symbols = 1 << 8;
        perSymbol = 40;
    } else {
        // Every label of the widest alphabet (10 bits) comes round in 2^15 symbols.
        p.symbolRate = 1e6;
        p.pn = 15;
        rate = 2e6;
        symbols = 1 << 15;
    }
    const qint32 handle = GenSignalObjCreatSelfEncode(1, 2, 3);
    int16_t *samples = nullptr;
    int32_t count = 0;
    std::set<std::pair<double, double>> distinct;
    if (GenerateDigitalModWaveform(handle, &p, rate, symbols, &samples, &count) == TALLISK_STATUS_OK) {
        const auto at = [samples](int n) { return Cx(samples[2 * n], samples[2 * n + 1]); };
        if (fsk) {
            for (int k = 0; k < symbols; ++k) {
                // Takes the sample halfway through the symbol, index 20 of 40, to stay clear of
                // the changes at its ends. The phase step to the next sample, as a fraction of a
                // turn times the sample rate, is the frequency; at 40 kHz it is unambiguous
                // between -20 and +20 kHz.
                const int n = k * perSymbol + perSymbol / 2;
                const double hz = std::arg(at(n + 1) * std::conj(at(n))) * rate / (2 * M_PI);
                // Rounding to whole hertz lets the small errors of 16-bit samples collapse into
                // one entry per frequency; without it the set could hold many near copies of the
                // same tone.
                distinct.insert({std::round(hz), 0.0});
            }
        } else {
            for (int n = 0; n < count / 2; ++n)
                distinct.insert({at(n).real(), at(n).imag()});
        }
    }
    GenSignalObjRelease(handle);
    std::vector<Cx> points;
    for (const auto &value : distinct)
        points.emplace_back(value.first, value.second);
    return points;
}

double largestMagnitude(const std::vector<Cx> &points)
{
    double largest = 0;
    for (const Cx &p : points)
        largest = std::max(largest, std::abs(p));
    return largest;
}

QImage rendered(QWidget &widget)
{
    // Magenta marks the pixels that the widget did not paint. DrawChildren alone leaves out
    // DrawWindowBackground, so Qt does not fill the background itself and the image shows just
    // what the paint code drew. smallWidgets needs this to tell an untouched pixel from a painted
    // one.
    QImage image(widget.size(), QImage::Format_ARGB32);
    image.fill(Qt::magenta);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

} // namespace

class tst_ModulationViews : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { ThemeManager::instance()->setTheme(ThemeManager::Dark); }

    void spectrumPaneReadouts()
    {
        SpectrumPlotPane pane;
        QCOMPARE(pane.startLabel()->text(), QStringLiteral("Start: -"));
        QCOMPARE(pane.stopLabel()->text(), QStringLiteral("Stop: -"));
        QVERIFY(pane.leftHeaderLabel()->text().isEmpty() && pane.rightHeaderLabel()->text().isEmpty());
        // The pane is never shown, so isVisible() would be false for any label. isHidden() reports
        // whether the label itself was hidden, which is what an empty centre text has to cause.
        QVERIFY(pane.centreHeaderLabel()->isHidden());
        QVERIFY(pane.leftHeaderLabel()->property("spectrumHeaderLabel").toBool());

        pane.setHeaderTexts("ref", "middle", "rbw");
        QVERIFY(!pane.centreHeaderLabel()->isHidden());
        pane.setHeaderTexts("ref", QString(), "rbw");
        QVERIFY(pane.centreHeaderLabel()->isHidden());
        QCOMPARE(pane.rightHeaderLabel()->text(), QStringLiteral("rbw"));

        Analog::styleSpectrumLabel(nullptr, 10);
        QCOMPARE(pane.stopLabel()->font().family(), QStringLiteral("HarmonyOS Sans SC"));
        QCOMPARE(labelColor(pane.stopLabel()), QColor("#AEC4D0"));
        // The labels keep their colour until the owner asks for the new one.
        ThemeManager::instance()->setTheme(ThemeManager::Light);
        QCOMPARE(Analog::spectrumLabelColor(), QColor("#2C3A45"));
        QCOMPARE(labelColor(pane.stopLabel()), QColor("#AEC4D0"));
        pane.refreshLabelStyles();
        for (QLabel *label : pane.findChildren<QLabel *>())
            QCOMPARE(labelColor(label), QColor("#2C3A45"));
    }

    void newViewerIsEmpty()
    {
        DigitalSpectrumDialog dialog;
        QCOMPARE(dialog.tabWidget()->count(), 3);
        QCOMPARE(dialog.spectrumPane()->leftHeaderLabel()->text(), QStringLiteral("0.00 dBFS"));
        QCOMPARE(dialog.spectrumPane()->rightHeaderLabel()->text(), QStringLiteral("RBW -"));
        QCOMPARE(dialog.spectrumPane()->startLabel()->text(), QStringLiteral("Start: -"));
        QCOMPARE(dialog.iqPlot()->xAxis->range(), QCPRange(0, 1));
        QCOMPARE(dialog.iqPlot()->yAxis->range(), QCPRange(-1, 1));
        QCOMPARE(dialog.spectrumPlot()->yAxis->range(), QCPRange(-100.5, 0));
        QCOMPARE(dialog.iqPlot()->graphCount(), 2);
        QVERIFY(!dialog.isModal());
        // Boxed on four sides, the top and right axes without ticks.
        QVERIFY(dialog.iqPlot()->xAxis2->visible() && !dialog.iqPlot()->xAxis2->ticks());
        QVERIFY(dialog.spectrumPlot()->interactions() == QCP::Interactions());
    }

    // A known tone: the traces hold its samples against time, and the spectrum, as the
    // modulator computes it, peaks at the tone over the whole span.
    void viewerShowsKnownWaveform()
    {
        DigitalSpectrumDialog dialog;
        const QVector<short> words = tone(16384);
        const DigitalModule::DigitalSpectrumResult spectrum =
            DigitalModule::DigitalModulator::computeSpectrum(words.constData(), words.size(), kRate);
        QCOMPARE(spectrum.frequencies.size(), 1024);
        dialog.setSpectrumData(spectrum);

        const QCPRange span = dialog.spectrumPlot()->xAxis->range();
        QCOMPARE(span.lower, spectrum.frequencies.first());
        QCOMPARE(span.upper, spectrum.frequencies.last());
        QVERIFY(span.lower < -0.49 * kRate && span.upper > 0.49 * kRate);
        QCOMPARE(dialog.spectrumPlot()->yAxis->range(), QCPRange(-100.5, 0));
        QCPGraphDataContainer::const_iterator peak = dialog.spectrumPlot()->graph(0)->data()->constBegin();
        for (auto it = peak; it != dialog.spectrumPlot()->graph(0)->data()->constEnd(); ++it)
            peak = it->value > peak->value ? it : peak;
        // Bin 512 + 128 of a span that runs from -fs/2 to +fs/2 in 1023 steps.
        QCOMPARE(peak->key, spectrum.frequencies.at(640));
        // One step of the axis is 1e6 / 1023, about 977.5 Hz, so entry 640 lies at -500000 +
        // 625611 = 125611 Hz. That is 611 Hz off the tone, which is why the check allows up to one
        // step instead of asking for equality.
        QVERIFY(std::abs(peak->key - kToneHz) < kRate / 1023);
        QVERIFY2(peak->value < 10 && peak->value > -10, qPrintable(QString::number(peak->value)));

        auto *divisions = dynamic_cast<QCPAxisTickerText *>(dialog.spectrumPlot()->xAxis->ticker().data());
        QVERIFY(divisions);
        // Eleven ticks make ten equal divisions, so the last key is the upper end of the span and
        // key 5 its middle.
        QCOMPARE(divisions->ticks().size(), 11);
        QCOMPARE(divisions->ticks().lastKey(), span.upper);
        QCOMPARE(divisions->ticks().keys().at(5), span.lower + span.size() / 2);
        const SpectrumPlotPane *pane = dialog.spectrumPane();
        QCOMPARE(pane->startLabel()->text(), Utils::normalizeFrequency(span.lower));
        QCOMPARE(pane->stopLabel()->text(), Utils::normalizeFrequency(span.upper));
        QCOMPARE(pane->rightHeaderLabel()->text(),
                 QStringLiteral("RBW %1").arg(Utils::normalizeFrequency(spectrum.rbw)));

        // Just 256 of the 16384 pairs are asked for. They span 255 intervals, so the time axis
        // ends at 255 / 1e6 s, or 255 us, and not at 256.
        dialog.setIqData(words, 256, kRate);
        QCOMPARE(dialog.iqPlot()->graph(0)->dataCount(), 256);
        QCOMPARE((dialog.iqPlot()->graph(0)->data()->constBegin() + 8)->value, words.at(16) / 32767.0);
        QCOMPARE((dialog.iqPlot()->graph(1)->data()->constBegin() + 8)->value, words.at(17) / 32767.0);
        QCOMPARE(dialog.iqPlot()->xAxis->range(), QCPRange(0, 255 / kRate));
        QCOMPARE(dialog.iqPlot()->yAxis->range(), QCPRange(-1, 1));
        auto *times = dynamic_cast<QCPAxisTickerText *>(dialog.iqPlot()->xAxis->ticker().data());
        QVERIFY(times);
        QCOMPARE(times->ticks().size(), 9);
        // Nine ticks give eight divisions, with the middle tick at 127.5 us. The tick map is keyed
        // by the double itself, so this product has to give exactly the key the dialog stored; a
        // miss would return an empty text and fail.
        const double half = 255 / kRate * 0.5;
        QCOMPARE(times->ticks().value(half), Adapters::TimeUnitAdapter().convertFromBaseValue(half, QString()));
        QVERIFY(times->ticks().value(half).contains(QLatin1String("us")));

        // Uneven lists leave the spectrum as it was.
        DigitalModule::DigitalSpectrumResult uneven = spectrum;
        // Leaves 1023 levels against 1024 frequencies. The first frequency becomes -1 as a marker:
        // had the lists been accepted, the axis would start at -1 and not at the old lower end.
        uneven.levels.removeLast();
        uneven.frequencies.first() = -1;
        dialog.setSpectrumData(uneven);
        QCOMPARE(dialog.spectrumPlot()->xAxis->range().lower, span.lower);
    }

    void iqPairCount_data()
    {
        // A limit of 0 means no limit. 2001 words make 1000 pairs and the odd last word is
        // dropped; a single word makes none, and neither does a rate of 0.
        QTest::addColumn<int>("words");
        QTest::addColumn<int>("limit");
        QTest::addColumn<double>("rate");
        QTest::addColumn<int>("pairs");
        QTest::newRow("odd word count, no limit") << 2001 << 0 << kRate << 1000;
        QTest::newRow("limit") << 2001 << 100 << kRate << 100;
        QTest::newRow("limit above the pairs") << 20 << 100 << kRate << 10;
        QTest::newRow("one word") << 1 << 0 << kRate << 0;
        QTest::newRow("no rate") << 20 << 0 << 0.0 << 0;
    }
    void iqPairCount()
    {
        QFETCH(int, words);
        QFETCH(int, limit);
        QFETCH(double, rate);
        QFETCH(int, pairs);
        DigitalSpectrumDialog dialog;
        // The dialog first gets 8 valid pairs. A later call that yields no pairs must therefore
        // clear the old traces and reset the axis; data left in place would show up as 8 points.
        dialog.setIqData(tone(8), 0, kRate);
        QVector<short> samples(words, 100);
        samples[0] = -32768;
        dialog.setIqData(samples, limit, rate);
        QCOMPARE(dialog.times().size(), pairs);
        QCOMPARE(dialog.iqPlot()->graph(0)->dataCount(), pairs);
        QCOMPARE(dialog.iqPlot()->graph(0)->visible(), pairs > 0);
        if (pairs > 0) {
            // -32768 / 32767 is about -1.00003, so a value of exactly -1 shows that the lowest
            // word is clamped to the axis range.
            QCOMPARE(dialog.iValues().first(), -1.0);
            QCOMPARE(dialog.times().last(), (pairs - 1) / rate);
        } else {
            QCOMPARE(dialog.iqPlot()->xAxis->range(), QCPRange(0, 1));
        }
    }

    void legendSwitchesTraces()
    {
        DigitalSpectrumDialog dialog;
        QCPGraph *i = dialog.iqPlot()->graph(0);
        QCPGraph *q = dialog.iqPlot()->graph(1);
        dialog.setIqData(tone(64), 0, kRate);
        QVERIFY(i->visible() && q->visible());

        dialog.iToggle()->click();
        QVERIFY(!i->visible() && q->visible());
        QVERIFY(sameImage(dialog.iToggle()->icon(), ":/Controls/Image/checkbox_unchecked"));
        QVERIFY(sameImage(dialog.qToggle()->icon(), ":/Controls/Image/checkbox_checked"));
        dialog.iToggle()->click();
        QVERIFY(i->visible());
        QVERIFY(sameImage(dialog.iToggle()->icon(), ":/Controls/Image/checkbox_checked"));
    }

    // The open viewer and its constellation restyle in place on a theme switch.
    void themeSwitchRestylesOpenViewer()
    {
        DigitalSpectrumDialog dialog;
        // The dialog takes this widget over as a child. Declared after the dialog, it is destroyed
        // first and leaves its parent in time; in the other order the dialog would try to delete
        // an object that lives on the stack.
        StandardConstellationWidget constellation;
        constellation.setModulationType(DigitalModule::QAM16);
        dialog.attachConstellationWidget(&constellation);
        // Q is switched off before the theme changes, so both icon states can be checked in their
        // light form and the theme switch is seen to keep the user's choice.
        dialog.qToggle()->click();
        dialog.tabWidget()->setCurrentIndex(2);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(dialog.iqPlot()->graph(0)->pen().color(), QColor(232, 216, 61));

        ThemeManager *theme = ThemeManager::instance();
        theme->setTheme(ThemeManager::Light);
        QVERIFY(dialog.isVisible());
        QCOMPARE(dialog.iqPlot()->graph(0)->pen().color(), QColor("#F57C00"));
        QCOMPARE(dialog.iqPlot()->graph(1)->pen().color(), QColor("#0288D1"));
        QCOMPARE(dialog.spectrumPlot()->graph(0)->pen().color(), QColor("#F57C00"));
        QCOMPARE(dialog.iqPlot()->axisRect()->backgroundBrush().color(), theme->backgroundColor());
        QCOMPARE(dialog.spectrumPlot()->yAxis->basePen().color(), theme->textColor());
        QCOMPARE(dialog.spectrumPlot()->xAxis2->basePen().color(), theme->textColor());
        QVERIFY(!dialog.spectrumPlot()->xAxis->ticks());
        QCOMPARE(labelColor(dialog.spectrumPane()->rightHeaderLabel()), QColor("#2C3A45"));
        QVERIFY(sameImage(dialog.iToggle()->icon(), ":/Controls/Image/checkbox_checked_light"));
        QVERIFY(sameImage(dialog.qToggle()->icon(), ":/Controls/Image/checkbox_unchecked_light"));

        const StandardConstellationWidget::Geometry g = constellation.geometry(constellation.size());
        const QPoint mark = g.marks.first().toPoint();
        QCOMPARE(rendered(constellation).pixelColor(mark), theme->textColor());
        theme->setTheme(ThemeManager::Dark);
        QCOMPARE(rendered(constellation).pixelColor(mark), theme->highlightColor());
    }

    void attachMovesConstellationOnce()
    {
        // The widget starts hidden and inside another layout. After attaching it must be gone from
        // that layout, have the host as its parent and no longer be hidden. Null is ignored, and
        // attaching the same widget again must not add a second layout item.
        QWidget owner;
        auto *ownerLayout = new QVBoxLayout(&owner);
        auto *constellation = new StandardConstellationWidget(&owner);
        ownerLayout->addWidget(constellation);
        constellation->hide();

        DigitalSpectrumDialog dialog;
        dialog.attachConstellationWidget(nullptr);
        dialog.attachConstellationWidget(constellation);
        dialog.attachConstellationWidget(constellation);
        QCOMPARE(ownerLayout->indexOf(constellation), -1);
        QCOMPARE(dialog.constellationHost()->layout()->count(), 1);
        QCOMPARE(constellation->parentWidget(), dialog.constellationHost());
        QVERIFY(!constellation->isHidden());
    }

    void idealSets_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QVector<QPointF>>("some");   // normalised coordinates that must be among the marks
        QTest::addColumn<int>("count");
        QTest::addColumn<double>("extent");           // largest coordinate
        QTest::addColumn<double>("radius");
        const double r = std::sqrt(0.5);
        QTest::newRow("16QAM") << int(DigitalModule::QAM16) << 1
                               << QVector<QPointF>{{-3, -3}, {-1, -3}, {3, 3}, {1, -1}} << 16 << 3.0 << 3.8;
        // The expected extent is 1 although no QPSK coordinate exceeds 0.707, and the same holds
        // for 8PSK with 0.924. For these two the scale is tied to the unit circle and not to the
        // outermost coordinate.
        QTest::newRow("QPSK") << int(DigitalModule::QPSK) << 1
                              << QVector<QPointF>{{r, r}, {-r, r}, {-r, -r}, {r, -r}} << 4 << 1.0 << 4.5;
        QTest::newRow("pi/4 DQPSK") << int(DigitalModule::Pi4DQPSK) << 1 << QVector<QPointF>{{1, 0}, {r, r}} << 8
                                    << 1.0 << 3.8;
        QTest::newRow("8PSK") << int(DigitalModule::PSK8) << 1
                              << QVector<QPointF>{{std::cos(M_PI / 8), std::sin(M_PI / 8)}} << 8 << 1.0 << 3.8;
        QTest::newRow("4ASK") << int(DigitalModule::ASK4) << 1 << QVector<QPointF>{{-3, 0}, {3, 0}} << 4 << 3.0 << 4.5;
        QTest::newRow("1024QAM") << int(DigitalModule::QAM1024) << 1 << QVector<QPointF>{{-31, 31}, {31, -31}} << 1024
                                 << 31.0 << 1.25;
        // The outer ring has radius 2.6, and its point at 15 degrees reaches furthest along I: 2.6
        // x cos 15 = 2.511. That coordinate, not the radius, is the extent. The point (r, r) lies
        // on the inner unit ring.
        const double c15 = 2.6 * std::cos(M_PI / 12);
        QTest::newRow("16APSK") << int(DigitalModule::APSK16) << 1
                                << QVector<QPointF>{{r, r}, {c15, 2.6 * std::sin(M_PI / 12)}} << 16 << c15 << 3.8;
        QTest::newRow("2FSK") << int(DigitalModule::FSK2) << 2 << QVector<QPointF>{{-1, 0}, {1, 0}} << 2 << 1.0 << 4.5;
        QTest::newRow("16FSK") << int(DigitalModule::FSK16) << 2 << QVector<QPointF>{{-15, 0}, {15, 0}, {1, 0}} << 16
                               << 15.0 << 3.8;
        QTest::newRow("none") << 0 << 0 << QVector<QPointF>{} << 0 << 0.0 << 0.0;
        QTest::newRow("unknown") << 99 << 0 << QVector<QPointF>{} << 0 << 0.0 << 0.0;
    }
    // Marks land at the centre plus scale times the ideal coordinates (Q upwards), with
    // the outermost coordinate at 1/2.4 of the square's side.
    void idealSets()
    {
        QFETCH(int, type);
        QFETCH(int, mode);
        QFETCH(QVector<QPointF>, some);
        QFETCH(int, count);
        QFETCH(double, extent);
        QFETCH(double, radius);
        StandardConstellationWidget widget;
        widget.setModulationType(type);
        widget.resize(400, 360);
        QCOMPARE(int(widget.displayMode()), mode);
        const StandardConstellationWidget::Geometry g = widget.geometry(widget.size());
        QVERIFY(g.drawsFrame);
        QCOMPARE(g.drawsPlot, count > 0);
        QCOMPARE(g.marks.size(), count);
        QVERIFY(widget.title().startsWith(QLatin1String("ConstellationDiagram - ")));
        // An unknown type is not treated as an error: the frame stays and the title falls back to
        // a general one. Returning here also skips the scale check, which would divide by an
        // extent of 0.
        if (count == 0) {
            QCOMPARE(widget.title(), QStringLiteral("ConstellationDiagram - Standard Constellation"));
            return;
        }
        QCOMPARE(g.markRadius, radius);
        QCOMPARE(g.square.width(), std::min(g.plotArea.width(), g.plotArea.height()));
        QCOMPARE(g.square.center(), g.plotArea.center());
        // For 16QAM the extent is 3, so the scale is side / 7.2 and a coordinate of 3 lies 3 / 7.2
        // = 0.417 of the side from the centre, a little inside the edge.
        QVERIFY(std::abs(g.scale - g.square.width() / (extent * 2.4)) < 1e-9);
        const QPointF c = g.square.center();
        for (const QPointF &p : some) {
            const QPointF expected(c.x() + g.scale * p.x(), c.y() - g.scale * p.y());
            bool found = false;
            for (const QPointF &m : g.marks)
                found = found || QLineF(m, expected).length() < 1e-6;
            QVERIFY2(found, qPrintable(QStringLiteral("(%1, %2)").arg(p.x()).arg(p.y())));
        }
    }

    // What the view draws is what the library plays: scaled to the same largest magnitude,
    // every played point lies on a drawn one and every drawn one is played.
    void libraryPlaysWhatTheViewDraws_data()
    {
        QTest::addColumn<int>("type");
        // Walks the enum by number, so the types from BPSK to APSK16 have to be consecutive
        // values; a gap would add a row for a type that has nothing to draw, and that row would
        // fail.
        for (int type = DigitalModule::BPSK; type <= DigitalModule::APSK16; ++type)
            QTest::newRow(qPrintable(StandardConstellationWidget::displayName(type))) << type;
    }

    void libraryPlaysWhatTheViewDraws()
    {
        QFETCH(int, type);
        StandardConstellationWidget widget;
        widget.setModulationType(type);
        const bool fsk = widget.displayMode() == StandardConstellationWidget::Levels;
        std::vector<Cx> drawn;
        for (const QPointF &p : widget.points())
            drawn.emplace_back(p.x(), p.y());
        for (double level : widget.levels())
            drawn.emplace_back(level, 0.0);
        QVERIFY(!drawn.empty());

        std::vector<Cx> played = playedPoints(type, fsk);
        QVERIFY(!played.empty());
        // The one free factor is a positive scale. Rotation and offset are not compensated, so a
        // played constellation that is turned against the drawn one fails.
        const double scale = largestMagnitude(drawn) / largestMagnitude(played);
        // The tolerance leaves room for rounding to 16-bit samples and stays far below the gap
        // between points: for 1024QAM the largest magnitude is 31 x sqrt 2 = 43.84, which allows
        // 0.088 where neighbours are 2 apart.
        const double tolerance = 2e-3 * largestMagnitude(drawn);
        std::vector<bool> hit(drawn.size(), false);
        for (const Cx &p : played) {
            size_t nearest = 0;
            for (size_t k = 1; k < drawn.size(); ++k) {
                if (std::abs(p * scale - drawn[k]) < std::abs(p * scale - drawn[nearest]))
                    nearest = k;
            }
            const Cx q = p * scale;
            QVERIFY2(std::abs(q - drawn[nearest]) < tolerance,
                     qPrintable(QStringLiteral("played (%1, %2) is not drawn").arg(q.real()).arg(q.imag())));
            hit[nearest] = true;
        }
        for (size_t k = 0; k < drawn.size(); ++k)
            QVERIFY2(hit[k], qPrintable(QStringLiteral("drawn (%1, %2) is never played")
                                            .arg(drawn[k].real())
                                            .arg(drawn[k].imag())));
    }

    // The 16QAM marks are painted where the geometry puts them, and nothing between them.
    void paints16QamAtItsPoints()
    {
        StandardConstellationWidget widget;
        widget.setModulationType(DigitalModule::QAM16);
        widget.resize(300, 320);
        const StandardConstellationWidget::Geometry g = widget.geometry(widget.size());
        const QImage image = rendered(widget);
        const QColor point = widget.pointColor();
        for (const QPointF &m : g.marks)
            QCOMPARE(image.pixelColor(QPoint(int(m.x()), int(m.y()))), point);
        // Between four points, off the axes: the frame's background.
        const QPointF gap = g.square.center() + QPointF(2 * g.scale, -2 * g.scale);
        QCOMPARE(image.pixelColor(gap.toPoint()), ThemeManager::instance()->backgroundColor());
    }

    void smallWidgets()
    {
        StandardConstellationWidget widget;
        widget.setModulationType(DigitalModule::QPSK);
        // At 6 x 6 there is not even a frame, at 60 x 40 a frame without a plot. geometry() takes
        // the size as an argument, so these checks need no resize; the rendering below shows that
        // painting follows the same decision.
        QVERIFY(!widget.geometry(QSize(6, 6)).drawsFrame);
        const StandardConstellationWidget::Geometry tiny = widget.geometry(QSize(60, 40));
        QVERIFY(tiny.drawsFrame && !tiny.drawsPlot);
        widget.resize(6, 6);
        const QImage image = rendered(widget);
        QCOMPARE(image.pixelColor(3, 3), QColor(Qt::magenta));
        QCOMPARE(widget.minimumSizeHint(), QSize(180, 180));
    }
};

QTEST_MAIN(tst_ModulationViews)
#include "tst_modulationviews.moc"

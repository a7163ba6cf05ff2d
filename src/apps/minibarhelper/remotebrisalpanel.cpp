/*
 * Shows a file browser for .wav files beside the value buttons of one modulation editor, and turns
 * clicks into edit requests. State flows in through applyEditorState(), which stores the profile
 * and editor state, settles the root folder and refreshes the labels; edits flow out through
 * sendSetField(), actionEdited and the registered numeric buttons. openFolder() rebuilds the
 * listing and queues each file's path, and a timer then fills in the sizes file by file. The table
 * header paints itself and offers an icon that leads back to the loaded file, asking the panel
 * through two callbacks. Browsing is confined to the canonical root path, so a folder opens only
 * once the root is known.
 */
#include "remotebrisalpanel.h"

#include "remoteformeditor.h"

#include <minibarprotocol/minibarprotocol.h>

#include <business/unitadapters.h>
#include <controls/labelbutton.h>
#include <controls/switchbutton.h>
#include <controls/thememanager.h>
#include <utils/stringutils.h>
#include <utils/unitformat.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QScroller>
#include <QSpacerItem>
#include <QTableWidget>
#include <QTimer>

#include <algorithm>

// Kept outside any namespace, because Q_INIT_RESOURCE declares an external function and does not
// work inside one.
static void initRemoteEditorResources()
{
    Q_INIT_RESOURCE(remoteeditors);
}

using namespace MinibarHelperProtocol;

namespace {

// Role for the loaded flag on a row's first cell. Qt::UserRole itself holds the row's full path,
// so the flag takes the next number.
const int LoadedRole = Qt::UserRole + 1;
const QString BackIcon = QStringLiteral(":/Brisal/Image/back.svg");
const QString FolderIcon = QStringLiteral(":/Brisal/Image/folder.svg");
const QString AudioIcon = QStringLiteral(":/Brisal/Image/audio.svg");
const QString CheckedIcon = QStringLiteral(":/Brisal/Image/checked.svg");
const QString LocateIcon = QStringLiteral(":/Brisal/Image/position.svg");

// Looks the string up in the context "BrisalPanel", the same one the button captions in the
// constructor are marked with.
QString text(const char *source)
{
    return QCoreApplication::translate("BrisalPanel", source);
}

// Gives a path with forward slashes and no "." or ".." parts, the form that the prefix test in
// isInsideRoot() relies on.
QString normalizedPath(const QString &path)
{
    return QDir::fromNativeSeparators(QDir::cleanPath(path));
}

// Compares by text, ignoring case, without touching the disk: "/w/a/../Tone.WAV" equals
// "/w/tone.wav". Links are not resolved, so callers that care pass canonical paths. Two empty
// paths count as equal.
bool samePath(const QString &a, const QString &b)
{
    return QDir::cleanPath(a).compare(QDir::cleanPath(b), Qt::CaseInsensitive) == 0;
}

bool isWavSuffix(const QFileInfo &info)
{
    return info.suffix().compare(QLatin1String("wav"), Qt::CaseInsensitive) == 0;
}

template <typename Button>
Button *makeButton(QWidget *parent, const char *objectName, const char *caption, bool checkable)
{
    return makeFormButton<Button>(parent, "BrisalPanel", objectName, caption, checkable);
}

} // namespace

// --- Header ------------------------------------------------------------------

QIcon tintedIcon(const QIcon &icon, const QColor &color)
{
    // Builds a one-colour copy of the icon by redrawing it at each size it offers and flooding the
    // drawn pixels with the colour.
    QIcon tinted;
    QList<QSize> sizes = icon.availableSizes();
    // An icon may report no fixed sizes; it is then drawn at 24 by 24, the size locateIconRect()
    // gives it.
    if (sizes.isEmpty())
        sizes.append(QSize(24, 24));
    for (const QSize &size : qAsConst(sizes)) {
        const QPixmap source = icon.pixmap(size);
        if (source.isNull())
            continue;
        QPixmap result(source.size());
        // The pixmap starts with undefined content, and the tint below depends on its alpha, so it
        // has to be cleared first.
        result.fill(Qt::transparent);
        QPainter painter(&result);
        painter.drawPixmap(0, 0, source);
        // SourceIn keeps the alpha already drawn and replaces the colour. With an opaque colour, a
        // half-transparent edge pixel stays half transparent, so the outline remains smooth.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(result.rect(), color);
        // Painting ends before the pixmap is handed over, since a pixmap should not be copied
        // while a painter is active on it.
        painter.end();
        tinted.addPixmap(result);
    }
    return tinted;
}

// The hover icon is made from m_icon, so m_icon has to be declared before m_hoverIcon in the
// class: members are initialised in declaration order. Mouse tracking brings move events with no
// button held, which the hover effect needs.
RemoteBrisalHeaderView::RemoteBrisalHeaderView(QWidget *parent)
    : QHeaderView(Qt::Horizontal, parent)
    , m_icon(LocateIcon)
    , m_hoverIcon(tintedIcon(m_icon, QColor(0, 255, 0, 255)))
{
    setMouseTracking(true);
}

// Takes the theme's colours for paintSection(). A colour left invalid falls back to the widget's
// palette there.
void RemoteBrisalHeaderView::setColors(const QColor &background, const QColor &text, const QColor &line)
{
    m_background = background;
    m_text = text;
    m_line = line;
    viewport()->update();
}

// Places the icon near the right edge of the size column, or of the name column while the size
// column is hidden. A section from 400 to 650 puts it at x = 607, leaving 19 pixels free after its
// 24; a header 60 high puts it at y = 18. In a very narrow section it stops at the left edge.
QRect RemoteBrisalHeaderView::locateIconRect() const
{
    const int section = isSectionHidden(1) ? 0 : 1;
    const int left = sectionViewportPosition(section);
    const int right = left + sectionSize(section);
    const int x = std::max(right - 43, left);
    return QRect(x, (height() - 24) / 2, 24, 24);
}

// Returns early when nothing changes, so moving the mouse within the icon, or anywhere outside it,
// causes no repaint.
void RemoteBrisalHeaderView::setHovered(bool hovered)
{
    if (hovered == m_hovered)
        return;
    m_hovered = hovered;
    if (hovered)
        viewport()->setCursor(Qt::PointingHandCursor);
    else
        viewport()->setCursor(Qt::ArrowCursor);
    viewport()->update();
}

void RemoteBrisalHeaderView::mouseMoveEvent(QMouseEvent *event)
{
    setHovered(locateAvailable() && locateIconRect().contains(event->pos()));
    QHeaderView::mouseMoveEvent(event);
}

// No move event arrives once the pointer has left, so the highlight and hand cursor are cleared
// here or they would stay on.
void RemoteBrisalHeaderView::leaveEvent(QEvent *event)
{
    if (m_hovered) {
        m_hovered = false;
        viewport()->unsetCursor();
        viewport()->update();
    }
    QHeaderView::leaveEvent(event);
}

// A left release on a visible icon is consumed here and does not reach QHeaderView. The position
// is tested before locateAvailable(), so the file checks behind that callback run only for a
// release over the icon.
void RemoteBrisalHeaderView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && locateIconRect().contains(event->pos()) && locateAvailable()) {
        if (m_locateRequested)
            m_locateRequested();
        event->accept();
        return;
    }
    QHeaderView::mouseReleaseEvent(event);
}

// Paints the whole section without calling the base class, so the colours come from setColors()
// and not from the style sheet's QHeaderView::section rule. Save and restore keep font and pen
// changes from leaking into the next section.
void RemoteBrisalHeaderView::paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const
{
    painter->save();
    painter->fillRect(rect, m_background.isValid() ? m_background : palette().button().color());
    QFont font = this->font();
    font.setPixelSize(18);
    font.setWeight(QFont::Normal);
    painter->setFont(font);
    painter->setPen(m_text.isValid() ? m_text : palette().buttonText().color());
    const QString caption = model() ? model()->headerData(logicalIndex, orientation()).toString() : QString();
    painter->drawText(rect.adjusted(20, 0, -20, 0), Qt::AlignCenter, caption);
    // Must pick the same section as locateIconRect(), otherwise the drawn icon and the clickable
    // area would part.
    const int iconSection = isSectionHidden(1) ? 0 : 1;
    if (logicalIndex == iconSection && locateAvailable())
        (m_hovered ? m_hoverIcon : m_icon).paint(painter, locateIconRect());
    painter->setPen(m_line.isValid() ? m_line : palette().mid().color());
    painter->drawLine(rect.bottomLeft(), rect.bottomRight());
    painter->restore();
}

// --- Editor ------------------------------------------------------------------

RemoteBrisalPanel::RemoteBrisalPanel(QWidget *parent)
    : RemoteModEditor(parent)
    , m_watcher(new QFileSystemWatcher(this))
    , m_sizeTimer(new QTimer(this))
{
    // Comes first, because a ":/" path is found only after its resource is registered, and the
    // header below renders its tinted icon while it is being built.
    initRemoteEditorResources();
    setObjectName(QStringLiteral("BrisalPanel"));
    setWindowTitle(text("Brisal"));
    resize(742, 835);
    // Single shot, so each size read has to ask for the next one; fillNextSizeText() does so while
    // paths remain.
    m_sizeTimer->setSingleShot(true);

    auto *row = new QHBoxLayout(this);
    row->setObjectName(QStringLiteral("horizontalLayout"));
    row->setSpacing(6);
    row->setContentsMargins(10, 0, 6, 0);
    auto *grid = new QGridLayout;
    grid->setObjectName(QStringLiteral("gridLayout"));
    grid->setSpacing(5);
    grid->setContentsMargins(0, 0, 0, 0);
    row->addLayout(grid, 1);

    m_enabled = makeButton<SwitchButton>(this, "enabled", QT_TRANSLATE_NOOP("BrisalPanel", "Enabled"), false);
    m_load = makeButton<QPushButton>(this, "btnLoad", QT_TRANSLATE_NOOP("BrisalPanel", "Load"), true);
    m_autoScale = makeButton<SwitchButton>(this, "btnAutoScale", QT_TRANSLATE_NOOP("BrisalPanel", "Auto Scale"), false);
    m_iqScale = makeButton<LabelButton>(this, "btnIQScale", QT_TRANSLATE_NOOP("BrisalPanel", "I/Q Scale(%)"), true);
    m_sampleRate = makeButton<LabelButton>(this, "btnSampleRate", QT_TRANSLATE_NOOP("BrisalPanel", "Sample Rate"), true);
    // Display only: it is not registered as a numeric button below, and its text comes from two
    // values in the editor state.
    m_periodLength = makeButton<LabelButton>(this, "btnPeriodLen",
                                             QT_TRANSLATE_NOOP("BrisalPanel", "Period Length / Duration"), false);
    m_period = makeButton<LabelButton>(this, "btnPeriod", QT_TRANSLATE_NOOP("BrisalPanel", "Period_Arb"), true);
    m_samplesToUse =
        makeButton<LabelButton>(this, "btnSamplesToUse", QT_TRANSLATE_NOOP("BrisalPanel", "Samples To Use"), true);
    m_sampleOffset =
        makeButton<LabelButton>(this, "btnSampleOffset", QT_TRANSLATE_NOOP("BrisalPanel", "Sample Offset"), true);
    // The list order is the row order in the grid. The nine buttons take rows 0 to 8, and the
    // spacer in row 9 absorbs the spare height.
    const QList<QWidget *> column = {m_enabled, m_load, m_autoScale, m_iqScale, m_sampleRate,
                                     m_periodLength, m_period, m_samplesToUse, m_sampleOffset};
    for (int i = 0; i < column.size(); ++i)
        grid->addWidget(column.at(i), i, 0);
    grid->addItem(new QSpacerItem(20, 35, QSizePolicy::Minimum, QSizePolicy::Expanding), column.size(), 0);
    grid->setColumnStretch(0, 1);
    for (LabelButton *button : {m_iqScale, m_sampleRate, m_periodLength, m_period, m_samplesToUse, m_sampleOffset})
        alignAsValueField(button);

    m_table = new QTableWidget(0, 2, this);
    m_table->setObjectName(QStringLiteral("tableWidget"));
    m_header = new RemoteBrisalHeaderView(m_table);
    m_table->setHorizontalHeader(m_header);
    m_table->setHorizontalHeaderLabels({tr("File Name"), tr("Samples / Duration")});
    // The name column takes whatever width the fixed 250 pixel size column leaves, or all of it
    // when updateSizeColumn() hides that column.
    m_header->setSectionResizeMode(0, QHeaderView::Stretch);
    m_header->setSectionResizeMode(1, QHeaderView::Fixed);
    m_header->resizeSection(1, 250);
    m_header->setFixedHeight(60);
    m_header->setSectionsClickable(false);
    m_table->verticalHeader()->hide();
    m_table->setShowGrid(false);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_table->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_table->setFocusPolicy(Qt::NoFocus);
    m_table->setIconSize(QSize(18, 18));
    // Dragging with the left button scrolls the list, so it can be moved by its rows as well as by
    // the scroll bar.
    QScroller::grabGesture(m_table->viewport(), QScroller::LeftMouseButtonGesture);
    m_table->viewport()->installEventFilter(this);
    row->addWidget(m_table, 2);

    // The header knows nothing about files. It asks the first callback whether to offer the icon
    // and runs the second when the icon is clicked.
    m_header->setLocateAvailable([this] { return loadedFileNeedsLocating(); });
    m_header->setLocateRequested([this] { locateLoadedFile(); });

    // Scrolling can bring the loaded row into view or push it out, which decides whether the icon
    // is shown, so the header is repainted too.
    connect(m_table->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { m_header->viewport()->update(); });
    connectEnableSwitch(m_enabled);
    // Changes made while applyEditorState() runs are skipped; otherwise a value just received
    // would go straight back as an edit.
    connect(m_autoScale, &SwitchButton::statusChanged, this, [this](bool on) {
        if (!isApplying())
            sendSetField(QStringLiteral("autoScale"), on);
    });
    // These keys must match the ones numericFieldSpec() tests for, as it refuses any other key.
    registerNumericButton(QStringLiteral("iQScale"), m_iqScale);
    registerNumericButton(QStringLiteral("sampleRate"), m_sampleRate);
    registerNumericButton(QStringLiteral("period"), m_period);
    registerNumericButton(QStringLiteral("samplesToUse"), m_samplesToUse);
    registerNumericButton(QStringLiteral("sampleOffset"), m_sampleOffset);
    // The button is checkable, so a click leaves it pressed; it is released at once, whether or
    // not a file is chosen. With no usable .wav row selected, nothing is sent.
    connect(m_load, &QPushButton::clicked, this, [this] {
        const QString path = selectedWavPath();
        m_load->setChecked(false);
        if (!path.isEmpty())
            emit actionEdited(EditorAction::SelectFile, QJsonObject{{QStringLiteral("path"), path}});
    });
    connect(m_table, &QTableWidget::cellClicked, this, [this](int row, int) { onCellClicked(row); });
    connect(m_table, &QTableWidget::cellDoubleClicked, this, [this](int row, int) { onCellDoubleClicked(row); });
    connect(m_header, &QHeaderView::sectionDoubleClicked, this, [this] { locateLoadedFile(); });
    // Lists the current folder again when its content changes. This also restarts the size reads
    // and drops the row selection.
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, [this] { openFolder(m_currentPath); });
    connect(m_sizeTimer, &QTimer::timeout, this, &RemoteBrisalPanel::fillNextSizeText);
    connect(Controls::ThemeManager::instance(), &Controls::ThemeManager::themeChanged, this,
            &RemoteBrisalPanel::applyStyles);
    applyStyles();
}

// Rebuilds both style sheets from the current theme; run once at construction and again on each
// theme change. The header gets its colours separately, since it paints itself.
void RemoteBrisalPanel::applyStyles()
{
    const Controls::ThemeManager *theme = Controls::ThemeManager::instance();
    const QString base = theme->listItemDefaultColor().name();
    const QString textColor = theme->textColor().name();
    const QString border = theme->borderColor().name();
    const QString selected = theme->listItemSelectedColor().name();
    const QString pressed = theme->listItemSelectedColor().darker(110).name();
    const QString disabled = theme->listItemDisabledColor().name();
    m_header->setColors(theme->listItemDisabledColor(), theme->textColor(), theme->borderColor());
    setStyleSheet(QStringLiteral("QWidget#BrisalPanel{background:%1;border:1px solid %2;border-radius:4px;}")
                      .arg(base, border));
    m_table->setStyleSheet(
        QStringLiteral("QTableWidget{background:%1;color:%2;border:none;gridline-color:transparent;outline:none;}"
                       "QTableWidget::item{padding:12px 20px;border:none;border-bottom:1px solid %3;background:%1;"
                       "color:%2;font-size:13px;}"
                       "QTableWidget::item:selected{background:%4;color:%2;}"
                       "QTableWidget::item:pressed{background:%5;color:%2;}"
                       "QHeaderView::section{background:%6;color:%2;padding:12px 20px;border:none;"
                       "border-bottom:1px solid %3;font-size:18px;font-weight:normal;}")
            .arg(base, textColor, border, selected, pressed, disabled));
    m_table->verticalHeader()->setDefaultSectionSize(44);
}

// Takes over a new state from outside. The root is settled first, because the choice of folder
// depends on it, and the load controls come last, because they may override the enable switch set
// just before.
void RemoteBrisalPanel::applyEditorState(const QJsonObject &profile, const QJsonObject &editorState, bool enabled)
{
    ApplyingScope applying(this);
    m_profile = profile;
    m_editorState = editorState;
    m_loadedFilePath = editorState.value(QLatin1String("loadedFilePath")).toString();

    // Compares the text first, so that an unchanged root costs no disk access.
    const QString root = editorState.value(QLatin1String("rootPath")).toString();
    if (QDir::cleanPath(root).compare(QDir::cleanPath(m_rootPath), Qt::CaseInsensitive) != 0) {
        const QString canonical = QFileInfo(root).canonicalFilePath();
        // A root given through a link names the same folder as its canonical path.
        if (!samePath(canonical, m_rootPath) || canonical.isEmpty()) {
            // A root that does not exist has an empty canonical path. The root is then cleared and
            // isInsideRoot() refuses every path, until a later state names a folder that exists.
            m_rootPath = canonical;
            m_currentPath.clear();
        }
    }
    // With a folder already open, only the loaded marks are refreshed, so a new state does not
    // throw the user out of the folder being browsed. The remembered folder counts only at the
    // start or after a root change, and only if it lies inside the root.
    if (!m_currentPath.isEmpty() || m_rootPath.isEmpty()) {
        markLoadedRows();
    } else {
        const QString remembered = profile.value(QLatin1String("currentPath")).toString();
        openFolder(isInsideRoot(remembered) ? remembered : m_rootPath);
    }

    m_enabled->setStatus(enabled);
    m_autoScale->setStatus(profile.value(QLatin1String("autoScale")).toBool(false));
    m_iqScale->setLabelText(
        QStringLiteral("%1 %").arg(Utils::toString(profile.value(QLatin1String("iQScale")).toDouble(100), 2, true)));
    m_sampleRate->setLabelText(
        Utils::normalizeFrequency(profile.value(QLatin1String("sampleRate")).toDouble(0)));
    m_period->setLabelText(integerText(profile.value(QLatin1String("period")).toDouble(0)));
    m_samplesToUse->setLabelText(integerText(profile.value(QLatin1String("samplesToUse")).toDouble(0)));
    m_sampleOffset->setLabelText(integerText(profile.value(QLatin1String("sampleOffset")).toDouble(0)));
    m_periodLength->setLabelText(
        QStringLiteral("%1 / %2")
            .arg(Utils::normalizeTimeSpan(editorState.value(QLatin1String("periodLength")).toDouble(0), 3),
                 Utils::normalizeTimeSpan(editorState.value(QLatin1String("signalLength")).toDouble(0), 3)));
    updateLoadControls();
}

// Derives what can be used from the stored profile and editor state. Without a loaded file the
// enable switch is shown off, whatever the state said, and the value buttons are disabled.
void RemoteBrisalPanel::updateLoadControls()
{
    const bool loaded = hasLoadedFile();
    m_enabled->setEnabled(loaded);
    if (!loaded && m_enabled->status())
        m_enabled->setStatus(false);

    const bool loading = m_editorState.value(QLatin1String("loadInProgress")).toBool(false);
    const QString error = m_editorState.value(QLatin1String("loadError")).toString();
    // A running load wins over an earlier error, and an error over the plain caption. An empty
    // error text also clears the tooltip.
    m_load->setText(loading ? tr("Loading...") : !error.isEmpty() ? tr("Load Failed") : tr("Load"));
    m_load->setToolTip(error);
    m_load->setEnabled(!loading);

    // The manual scale is locked while auto scale is on or the iqsWavLoaded flag is set.
    // numericFieldSpec() repeats this test, so the two must change together.
    const bool scaled = m_profile.value(QLatin1String("autoScale")).toBool(false)
        || m_editorState.value(QLatin1String("iqsWavLoaded")).toBool(false);
    m_iqScale->setEnabled(loaded && !scaled);
    for (LabelButton *button : {m_sampleRate, m_period, m_samplesToUse, m_sampleOffset})
        button->setEnabled(loaded);
}

bool RemoteBrisalPanel::isEnabledChecked() const
{
    return m_enabled->status();
}

// Describes the entry limits of one numeric field. False means the field cannot be edited now: no
// file is loaded, the key is unknown, or the scale is locked. In those cases out is left
// untouched.
bool RemoteBrisalPanel::numericFieldSpec(const QString &key, RemoteNumericFieldSpec *out) const
{
    if (!out || !hasLoadedFile())
        return false;
    const double value = m_profile.value(key).toDouble(0);
    const double samplesInFile = m_editorState.value(QLatin1String("samplesInFile")).toDouble(0);
    if (key == QLatin1String("sampleRate")) {
        // In the frequency keypad's own resolution, as the window's rate keypad.
        out->set(key, text("Sample Rate"), value, 1000000, -1, false);
        out->unitAdapterType = Adapters::FrequencyUnitAdapter::adapterType();
        out->setMinimum(1);
    } else if (key == QLatin1String("iQScale")) {
        if (m_profile.value(QLatin1String("autoScale")).toBool(false)
            || m_editorState.value(QLatin1String("iqsWavLoaded")).toBool(false))
            return false;
        out->set(key, text("I/Q Scale(%)"), value, 1, 2, false);
        out->setMinimum(0.01);
        out->setMaximum(100);
    } else if (key == QLatin1String("period")) {
        out->set(key, text("Period_Arb"), value, 1, 0, true);
        out->setMinimum(1);
        out->setMaximum(26214400);
    } else if (key == QLatin1String("samplesToUse")) {
        out->set(key, text("Samples To Use"), value, 1, 0, true);
        out->setMinimum(0);
        const double period = m_profile.value(QLatin1String("period")).toDouble(0);
        const double offset = m_profile.value(QLatin1String("sampleOffset")).toDouble(0);
        // No more samples than the period holds, nor than remain after the offset. With 10000 in
        // the file, an offset of 4000 and a period of 8000, the limit is min(8000, 6000) = 6000.
        // The floor of 0 covers an offset beyond the end of the file.
        out->setMaximum(std::max(0.0, std::min(period, samplesInFile - offset)));
    } else if (key == QLatin1String("sampleOffset")) {
        out->set(key, text("Sample Offset"), value, 1, 0, true);
        out->setMinimum(0);
        // The offset may equal the file's length, which leaves a limit of 0 for the samples to
        // use.
        out->setMaximum(samplesInFile);
    } else {
        return false;
    }
    out->keepEntryLimits(m_editorState);
    return true;
}

// True for the root itself and for existing paths below it. Links are resolved first, so a link
// inside the root that points elsewhere is refused, and so is a path that does not exist.
bool RemoteBrisalPanel::isInsideRoot(const QString &path) const
{
    if (path.isEmpty() || m_rootPath.isEmpty())
        return false;
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (canonical.isEmpty())
        return false;
    const QString inside = normalizedPath(canonical);
    const QString root = normalizedPath(m_rootPath);
    // The added slash stops a sibling with the same beginning: "/data/waves2" starts with
    // "/data/waves" but not with "/data/waves/".
    return inside.compare(root, Qt::CaseInsensitive) == 0
        || inside.startsWith(root + QLatin1Char('/'), Qt::CaseInsensitive);
}

// The full path lies on the first cell; a row without that item, or a row number out of range,
// gives an empty string.
QString RemoteBrisalPanel::rowPath(int row) const
{
    const QTableWidgetItem *item = m_table->item(row, 0);
    return item ? item->data(Qt::UserRole).toString() : QString();
}

// Replaces the listing with the content of one folder. A path that is no folder, or lies outside
// the root, returns before anything changes, so the old listing stays.
void RemoteBrisalPanel::openFolder(const QString &path)
{
    const QFileInfo folder(path);
    if (!folder.isDir() || !isInsideRoot(folder.canonicalFilePath()))
        return;
    const QString canonical = folder.canonicalFilePath();
    m_currentPath = canonical;
    // Size reads still queued for the previous folder are dropped before its rows go.
    m_sizeTimer->stop();
    m_pendingSizePaths.clear();
    m_table->setRowCount(0);

    // The second cell starts as "-" and keeps that text until fillNextSizeText() has read the
    // file.
    const auto addRow = [this](const QString &name, const QString &entryPath, const QString &icon) {
        const int row = m_table->rowCount();
        m_table->insertRow(row);
        auto *item = new QTableWidgetItem(QIcon(icon), name);
        item->setData(Qt::UserRole, entryPath);
        item->setData(LoadedRole, false);
        m_table->setItem(row, 0, item);
        m_table->setItem(row, 1, new QTableWidgetItem(QStringLiteral("-")));
    };
    // The parent row is left out at the root, so the list offers no way up past it.
    if (!samePath(canonical, m_rootPath))
        addRow(QStringLiteral(".."), QFileInfo(canonical + QStringLiteral("/..")).canonicalFilePath(), BackIcon);

    const QFileInfoList entries = QDir(canonical).entryInfoList(
        QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot, QDir::Name | QDir::DirsFirst);
    for (const QFileInfo &entry : entries) {
        if (entry.isDir()) {
            addRow(entry.fileName(), entry.absoluteFilePath(), FolderIcon);
            continue;
        }
        // Regular files only: a named pipe or device (or a link to one) passes the
        // folder filter too, and reading it would wait for ever.
        if (!entry.isFile() || !isWavSuffix(entry))
            continue;
        const bool loaded = samePath(entry.absoluteFilePath(), m_loadedFilePath);
        // Only the last suffix is cut from the shown name: "tone.v2.wav" appears as "tone.v2".
        addRow(entry.completeBaseName(), entry.absoluteFilePath(), loaded ? CheckedIcon : AudioIcon);
        m_pendingSizePaths.append(entry.absoluteFilePath());
    }

    // One folder is watched at a time. The check avoids calling removePaths() with an empty list,
    // which Qt warns about.
    if (!m_watcher->directories().isEmpty())
        m_watcher->removePaths(m_watcher->directories());
    m_watcher->addPath(canonical);

    markLoadedRows();
    updateLoadControls();
    // The first read waits for the event loop, so the list can appear before any file is opened.
    if (!m_pendingSizePaths.isEmpty())
        m_sizeTimer->start(0);
}

// Gives the sample count in rounded thousands and the duration. For 1234567 samples at a rate of
// 1000000 the count reads "1235k" and the duration is made from 1.234567. Below 500 samples it
// reads "0k". Without a rate the duration is "-", which also avoids dividing by zero; an
// unreadable file gives a lone "-".
QString RemoteBrisalPanel::sampleCountText(const QString &path)
{
    const WavFileProbe probe = probeWavFile(path);
    if (!probe.valid)
        return QStringLiteral("-");
    const quint64 count = probe.sampleCount;
    const double rate = probe.sampleRate;
    const QString thousands = QStringLiteral("%1k").arg(qRound64(double(count) / 1000.0));
    if (rate > 0)
        return QStringLiteral("%1 / %2").arg(thousands, Utils::normalizeTimeSpan(double(count) / rate, 3));
    return QStringLiteral("%1 / -").arg(thousands);
}

// Reads one file per timer tick, so a long folder does not block the window in one go. The row is
// found by its path, and a result without a matching row is dropped.
void RemoteBrisalPanel::fillNextSizeText()
{
    if (m_pendingSizePaths.isEmpty())
        return;
    const QString path = m_pendingSizePaths.takeFirst();
    const QString size = sampleCountText(path);
    for (int row = 0; row < m_table->rowCount(); ++row) {
        if (samePath(rowPath(row), path)) {
            m_table->item(row, 1)->setText(size);
            break;
        }
    }
    if (!m_pendingSizePaths.isEmpty())
        m_sizeTimer->start(1);
}

// Reads all queued sizes at once instead of over many ticks. Each call takes one path off the
// queue, so the loop ends; the timer is stopped afterwards because the calls inside the loop may
// have started it.
void RemoteBrisalPanel::fillAllSizeTexts()
{
    while (!m_pendingSizePaths.isEmpty())
        fillNextSizeText();
    m_sizeTimer->stop();
}

// Moves the check mark to the loaded file without reading the folder again. Rows that are not
// files keep their icon. The header is repainted because a new loaded file can change whether the
// locate icon is shown.
void RemoteBrisalPanel::markLoadedRows()
{
    for (int row = 0; row < m_table->rowCount(); ++row) {
        QTableWidgetItem *item = m_table->item(row, 0);
        if (!item)
            continue;
        const QString path = item->data(Qt::UserRole).toString();
        if (QFileInfo(path).isFile()) {
            const bool loaded = !m_loadedFilePath.isEmpty() && samePath(path, m_loadedFilePath);
            item->setData(LoadedRole, loaded);
            item->setIcon(QIcon(loaded ? CheckedIcon : AudioIcon));
        } else {
            item->setData(LoadedRole, false);
        }
    }
    m_header->viewport()->update();
}

// Checks the current row against the disk again, since the file may have gone after it was listed.
// Folders, and having no current row, give an empty string.
QString RemoteBrisalPanel::selectedWavPath() const
{
    const int row = m_table->currentRow();
    if (row < 0)
        return {};
    const QString path = rowPath(row);
    const QFileInfo info(path);
    if (!info.isFile() || !isWavSuffix(info) || !isInsideRoot(path))
        return {};
    return path;
}

void RemoteBrisalPanel::onCellClicked(int row)
{
    // Taken as a copy, because openFolder() deletes the row it came from.
    const QString path = rowPath(row);
    if (QFileInfo(path).isDir() && isInsideRoot(path))
        openFolder(path);
    updateLoadControls();
}

// Asks for the file in the row to be loaded. Folder rows are ignored here, since a single click
// opens them.
void RemoteBrisalPanel::onCellDoubleClicked(int row)
{
    const QString path = rowPath(row);
    if (QFileInfo(path).isFile())
        emit actionEdited(EditorAction::SelectFile, QJsonObject{{QStringLiteral("path"), path}});
}

// Decides whether the locate icon is offered: the loaded file exists inside the root, but another
// folder is open or its row is not fully in view. If the right folder is open and has no such row,
// the answer is false.
bool RemoteBrisalPanel::loadedFileNeedsLocating() const
{
    const QFileInfo loaded(m_loadedFilePath);
    if (!loaded.isFile() || !isInsideRoot(m_loadedFilePath))
        return false;
    if (!samePath(loaded.canonicalPath(), m_currentPath))
        return true;
    const QString file = loaded.canonicalFilePath();
    for (int row = 0; row < m_table->rowCount(); ++row) {
        if (!samePath(rowPath(row), file))
            continue;
        // The whole row is measured, including the size cell when shown, so a row cut off at the
        // edge still counts as out of view.
        QRect rect = m_table->visualItemRect(m_table->item(row, 0));
        if (QTableWidgetItem *size = m_table->item(row, 1); size && !m_table->isColumnHidden(1))
            rect = rect.united(m_table->visualItemRect(size));
        return !m_table->viewport()->rect().contains(rect);
    }
    return false;
}

// Repeats the file and root checks, because a double click on the header leads here without asking
// whether the icon is available. The folder is opened first, as the row exists only after that.
void RemoteBrisalPanel::locateLoadedFile()
{
    const QFileInfo loaded(m_loadedFilePath);
    if (!loaded.isFile() || !isInsideRoot(m_loadedFilePath))
        return;
    if (!samePath(loaded.canonicalPath(), m_currentPath))
        openFolder(loaded.canonicalPath());
    const QString file = loaded.canonicalFilePath();
    m_table->clearSelection();
    for (int row = 0; row < m_table->rowCount(); ++row) {
        if (!samePath(rowPath(row), file))
            continue;
        // Also makes this the current row, so the load button then acts on it.
        m_table->setCurrentItem(m_table->item(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        m_table->scrollToItem(m_table->item(row, 0), QAbstractItemView::PositionAtCenter);
    }
    m_header->viewport()->update();
}

// Below 450 pixels the size column is hidden, and the header's icon moves to the name column. At
// exactly 450 the name column keeps 450 - 250 = 200 pixels.
void RemoteBrisalPanel::updateSizeColumn()
{
    if (m_table->viewport()->width() < 450) {
        m_table->setColumnHidden(1, true);
    } else {
        m_table->setColumnHidden(1, false);
        m_header->resizeSection(1, 250);
    }
    m_header->viewport()->update();
}

void RemoteBrisalPanel::resizeEvent(QResizeEvent *event)
{
    RemoteModEditor::resizeEvent(event);
    updateSizeColumn();
}

bool RemoteBrisalPanel::eventFilter(QObject *watched, QEvent *event)
{
    // The layout sizes the table after the editor's own resize: follow the viewport.
    if (watched == m_table->viewport() && event->type() == QEvent::Resize)
        updateSizeColumn();
    return RemoteModEditor::eventFilter(watched, event);
}

// Unpolishing and polishing again makes the style apply its rules to the header anew each time the
// editor is shown.
void RemoteBrisalPanel::showEvent(QShowEvent *event)
{
    RemoteModEditor::showEvent(event);
    m_header->style()->unpolish(m_header);
    m_header->style()->polish(m_header);
    m_header->viewport()->update();
}

/*
 * Shows a folder browser for WAV files beside the tiles that set playback parameters, and passes
 * the chosen file to the business object. A folder is read on a pool thread, its rows are added in
 * batches on the GUI thread, and the header scanner then fills in the figures that the cache
 * lacks. Work that needs the finished rows waits in m_afterListing until the newest listing is
 * complete. The loaded file comes back through the business signals and drives the row markers,
 * the duration label and the locate icon in the table header. Tiles and properties are tied
 * together in initParameterControls, which expects the widgets from buildForm to exist.
 */
#include "brisalpanel.h"

#include "brisalbusiness.h"
#include "brisalproperties.h"

#include <core/businesses/businessmanager.h>

#include <business/iproperty.h>
#include <business/propertybindinghelper.h>
#include <business/propertybindingmanager.h>
#include <business/propertymanager.h>
#include <business/propertymetadata.h>
#include <controls/labelbutton.h>
#include <controls/messagedialog.h>
#include <controls/stylesheetonpolish.h>
#include <controls/switchbutton.h>
#include <controls/thememanager.h>
#include <controls/touchnumkeyboard.h>
#include <utils/failuretext.h>
#include <utils/guicontext.h>
#include <utils/unitformat.h>
#include <utils/wavfile.h>

#include <QCoreApplication>
#include <QDir>
#include <QEasingCurve>
#include <QEvent>
#include <QFontMetrics>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QGridLayout>
#include <QHash>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QScroller>
#include <QSpacerItem>
#include <QTableWidget>
#include <QTimer>
#include <QtConcurrent>

#include <algorithm>

using PropertySystem::IProperty;

namespace {

const char kContext[] = "BrisalPanel";
const QString kBackIcon = QStringLiteral(":/Brisal/Image/back.svg");
const QString kFolderIcon = QStringLiteral(":/Brisal/Image/folder.svg");
const QString kAudioIcon = QStringLiteral(":/Brisal/Image/audio.svg");
const QString kCheckedIcon = QStringLiteral(":/Brisal/Image/checked.svg");
const QString kPositionIcon = QStringLiteral(":/Brisal/Image/position.svg");
constexpr int kLocateIconSize = 24;
constexpr int kHeaderHeight = 60;
constexpr int kRowHeight = 44;
constexpr int kMessageTypeInformation = 2;
constexpr int kMessageTypeWarning = 4;

// Kept inside a function so that the string is constructed on first use. The panel's constructor
// reads it; an empty value selects the default cache file.
QString &cacheFileOverride()
{
    static QString path;
    return path;
}

QString tr(const char *text)
{
    return QCoreApplication::translate(kContext, text);
}

bool isWavSuffix(const QFileInfo &info)
{
    // suffix() is the part after the last dot, so both "a.b.wav" and "A.WAV" count as WAV.
    return info.suffix().compare(QLatin1String("wav"), Qt::CaseInsensitive) == 0;
}

// How a row names its entry: a WAV suffix is not shown.
QString entryText(const QFileInfo &info)
{
    // completeBaseName() drops only the last suffix: "a.b.wav" is shown as "a.b".
    return isWavSuffix(info) ? info.completeBaseName() : info.fileName();
}

// One icon per picture for all rows: each row's own icon would read its picture anew.
QIcon listIcon(const QString &path)
{
    // Filled without a lock, so this function belongs to the GUI thread. The returned copy is
    // cheap because QIcon shares its data.
    static QHash<QString, QIcon> icons;
    auto it = icons.find(path);
    if (it == icons.end())
        it = icons.insert(path, QIcon(path));
    return *it;
}

bool isSamePath(const QString &a, const QString &b)
{
    // The comparison works on the text alone: cleanPath folds doubled separators and ".." parts
    // without asking the disk, and differences in case are ignored.
    return QDir::cleanPath(a).compare(QDir::cleanPath(b), Qt::CaseInsensitive) == 0;
}

// A folder as a listing shows it: its folders, then its WAV files, each by name.
struct FolderRead
{
    // Tells a missing folder from an empty one: an empty folder replaces the rows on screen, a
    // missing one leaves them as they are.
    bool exists = false;
    QFileInfoList entries;
};

// Any thread.
FolderRead readFolder(const QString &path)
{
    FolderRead read;
    const QDir dir(path);
    read.exists = dir.exists();
    if (!read.exists)
        return read;
    // Folders and regular files only: a named pipe or a device, or a link to one,
    // passes the folder filter as well and would block whoever reads it.
    QFileInfoList wavFiles;
    const QFileInfoList all = dir.entryInfoList(QDir::Dirs | QDir::Files | QDir::Drives | QDir::NoDotAndDotDot,
                                                QDir::Name | QDir::DirsFirst);
    for (const QFileInfo &info : all) {
        // Tested before the suffix, so a folder called "x.wav" is listed as a folder.
        if (info.isDir()) {
            read.entries << info;
        } else if (info.isFile() && isWavSuffix(info)) {
            // The header cache compares size and time: looked up here, they are not
            // asked of the disk again on the GUI thread.
            info.lastModified();
            wavFiles << info;
        }
    }
    read.entries << wavFiles;
    return read;
}

void makeTile(QWidget *button, const char *objectName)
{
    button->setObjectName(QLatin1String(objectName));
    // The height stays fixed; spare height in the column goes to the spacer that buildForm adds
    // below the tiles.
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

} // namespace

// ---- header ----

BrisalHeaderView::BrisalHeaderView(QWidget *parent) : QHeaderView(Qt::Horizontal, parent)
{
    // Mouse tracking delivers moves without a pressed button, which the hover test in
    // mouseMoveEvent depends on.
    setMouseTracking(true);
}

// Painting, hovering and clicking all take the icon's place from here, so they agree on it. The
// icon sits in the second column, or in the first when the narrow layout hides the second. For a
// section at x 0, 200 wide and 60 high, it starts at x 199 - 43 = 156 and y (60 - 24) / 2 = 18,
// leaving 20 pixels to its right. In a section too small for that, it is held at the left or top
// edge.
QRect BrisalHeaderView::locateIconRect() const
{
    const int section = isSectionHidden(1) ? 0 : 1;
    const QRect rect(sectionViewportPosition(section), 0, sectionSize(section), height());
    return QRect(std::max(rect.left(), rect.right() - 43),
                 std::max(rect.top(), rect.top() + (rect.height() - kLocateIconSize) / 2), kLocateIconSize,
                 kLocateIconSize);
}

// Measuring and painting share this font; a size changed in only one of them would make the column
// width wrong for its text.
QFont BrisalHeaderView::sectionFont() const
{
    QFont font = this->font();
    font.setPixelSize(18);
    font.setWeight(QFont::Medium);
    return font;
}

// Room for the icon is counted whether or not it is shown, so the column keeps its width when the
// icon comes and goes.
int BrisalHeaderView::sectionWidthWithIcon(int logicalIndex) const
{
    const QString text = model() ? model()->headerData(logicalIndex, orientation(), Qt::DisplayRole).toString()
                                 : QString();
    // The text's margins as paintSection leaves them: 20 before, 64 after with the icon.
    return QFontMetrics(sectionFont()).horizontalAdvance(text) + 20 + 64;
}

// Draws the whole section without the base class, so the header rule in the table's style sheet
// has no effect on what is painted here. The colours are handed over by applyTheme; until then the
// palette stands in.
void BrisalHeaderView::paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const
{
    if (!rect.isValid())
        return;
    painter->save();
    painter->fillRect(rect, sectionBackground.isValid() ? sectionBackground : palette().color(QPalette::Button));
    painter->setFont(sectionFont());
    painter->setPen(sectionTextColor.isValid() ? sectionTextColor : palette().color(QPalette::ButtonText));
    const int iconSection = isSectionHidden(1) ? 0 : 1;
    const bool icon = iconShown() && logicalIndex == iconSection;
    // With the icon the text ends 64 pixels before the right edge and the icon begins 43 before
    // it, which leaves a gap of 20 pixels between them.
    const QRect textRect = icon ? rect.adjusted(20, 0, -64, 0) : rect.adjusted(20, 0, -20, 0);
    const QString text = model() ? model()->headerData(logicalIndex, orientation(), Qt::DisplayRole).toString()
                                 : QString();
    painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, text);
    if (icon)
        (m_hovered ? locateHoverIcon : locateIcon)
                .paint(painter, locateIconRect(), Qt::AlignCenter, QIcon::Normal, QIcon::Off);
    painter->restore();
}

void BrisalHeaderView::mouseMoveEvent(QMouseEvent *event)
{
    const bool hovered = iconShown() && locateIconRect().contains(event->pos());
    // The cursor and the repaint follow only a change of the hover state, not every mouse move.
    if (hovered != m_hovered) {
        m_hovered = hovered;
        viewport()->setCursor(hovered ? Qt::PointingHandCursor : Qt::ArrowCursor);
        viewport()->update();
    }
    QHeaderView::mouseMoveEvent(event);
}

void BrisalHeaderView::mouseReleaseEvent(QMouseEvent *event)
{
    // A release on the icon is used up here, even with no callback set, and does not reach the
    // base class.
    if (event->button() == Qt::LeftButton && iconShown() && locateIconRect().contains(event->pos())) {
        if (locateClicked)
            locateClicked();
        event->accept();
        return;
    }
    QHeaderView::mouseReleaseEvent(event);
}

void BrisalHeaderView::leaveEvent(QEvent *event)
{
    // Once the pointer has left, no further move arrives to end the hover, so the icon would keep
    // its hover picture without this.
    if (m_hovered) {
        m_hovered = false;
        viewport()->unsetCursor();
        viewport()->update();
    }
    QWidget::leaveEvent(event);
}

// ---- delegate ----

void BrisalItemDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyledItemDelegate::paint(painter, option, index);
    // The style sheet gives each item a bottom border only, so the line above the first row is
    // drawn here, over the finished item. Until applyTheme has set a colour, nothing is added.
    if (index.row() != 0 || !lineColor.isValid())
        return;
    painter->save();
    painter->setPen(QPen(QBrush(lineColor), 1.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter->drawLine(option.rect.topLeft(), option.rect.topRight());
    painter->restore();
}

// ---- panel ----

void BrisalPanel::setWavInfoCacheFilePath(const QString &path)
{
    // Takes effect for panels constructed afterwards: the path is read once, in the constructor.
    cacheFileOverride() = path;
}

BrisalPanel::BrisalPanel(QWidget *parent)
    : Core::Panel(parent)
    , m_cache(cacheFileOverride().isEmpty() ? Brisal::WavInfoCache::defaultFilePath() : cacheFileOverride())
    , m_scanner(new Brisal::WavHeaderScanner(&m_cache, this))
    , m_listTimer(new QTimer(this))
{
    // buildForm creates the widgets that initUi configures and connects, so the order is fixed.
    buildForm();
    initUi();
    connect(m_scanner, &Brisal::WavHeaderScanner::fileInfoRead, this, &BrisalPanel::onFileInfoRead);
    connect(m_scanner, &Brisal::WavHeaderScanner::treeChanged, this, &BrisalPanel::onDirectoryChanged);
    m_listTimer->setSingleShot(true);
    // A zero interval fires on the next turn of the event loop. appendListBatch starts the timer
    // again as long as entries are left.
    m_listTimer->setInterval(0);
    connect(m_listTimer, &QTimer::timeout, this, &BrisalPanel::appendListBatch);
}

BrisalPanel::~BrisalPanel()
{
    // Keeps the figures read so far, so that a later panel can load them in setRootPath instead of
    // reading the headers again.
    m_cache.save();
}

void BrisalPanel::buildForm()
{
    // The style sheet set in applyTheme selects the panel by the name BrisalPanel, so a panel
    // given another name beforehand does not match that rule.
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("BrisalPanel"));
    // The panel's own style sheet rule paints its background.
    setAttribute(Qt::WA_StyledBackground);
    resize(742, 835);
    setWindowTitle(tr("Brisal"));

    m_horizontalLayout = new QHBoxLayout(this);
    m_horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    m_horizontalLayout->setSpacing(6);
    m_horizontalLayout->setContentsMargins(10, 0, 6, 0);

    m_gridLayout = new QGridLayout;
    m_gridLayout->setObjectName(QStringLiteral("gridLayout"));
    m_gridLayout->setSpacing(5);
    m_gridLayout->setContentsMargins(0, 0, 0, 0);

    m_enabled = new SwitchButton(this);
    makeTile(m_enabled, "enabled");
    m_enabled->setText(tr("Enabled"));
    m_btnLoad = new QPushButton(this);
    makeTile(m_btnLoad, "btnLoad");
    m_btnLoad->setCheckable(true);
    m_btnLoad->setText(tr("Load"));
    m_btnAutoScale = new SwitchButton(this);
    makeTile(m_btnAutoScale, "btnAutoScale");
    m_btnAutoScale->setText(tr("Auto Scale"));
    const auto label = [this](const char *name, const char *caption) {
        auto *button = new LabelButton(this);
        makeTile(button, name);
        // Checkable so that openKeyboard can show the tile as pressed while its keyboard is open.
        button->setCheckable(true);
        button->setText(tr(caption));
        return button;
    };
    m_btnIQScale = label("btnIQScale", "I/Q Scale(%)");
    m_btnSampleRate = label("btnSampleRate", "Sample Rate");
    m_btnPeriodLen = label("btnPeriodLen", "Period Length / Duration");
    m_btnPeriod = label("btnPeriod", "Period_Arb");
    m_btnSamplesToUse = label("btnSamplesToUse", "Samples To Use");
    m_btnSampleOffset = label("btnSampleOffset", "Sample Offset");
    int row = 0;
    for (QWidget *widget : {static_cast<QWidget *>(m_enabled), static_cast<QWidget *>(m_btnLoad),
                            static_cast<QWidget *>(m_btnAutoScale), static_cast<QWidget *>(m_btnIQScale),
                            static_cast<QWidget *>(m_btnSampleRate), static_cast<QWidget *>(m_btnPeriodLen),
                            static_cast<QWidget *>(m_btnPeriod), static_cast<QWidget *>(m_btnSamplesToUse),
                            static_cast<QWidget *>(m_btnSampleOffset)})
        m_gridLayout->addWidget(widget, row++, 0);
    // Takes up the height that is left over, which keeps the tiles together at the top.
    m_gridLayout->addItem(new QSpacerItem(20, 35, QSizePolicy::Minimum, QSizePolicy::Expanding), row, 0);

    m_table = new QTableWidget(this);
    m_table->setObjectName(QStringLiteral("tableWidget"));
    m_table->setColumnCount(2);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    policy.setHorizontalStretch(1);
    m_table->setSizePolicy(policy);

    m_horizontalLayout->addLayout(m_gridLayout);
    m_horizontalLayout->addWidget(m_table);
}

void BrisalPanel::initUi()
{
    m_horizontalLayout->setStretch(0, 1);
    m_horizontalLayout->setStretch(1, 1);

    // The header has to be installed before setupTable, which sets its resize modes and height,
    // and before retranslateHeader, which measures its text.
    m_header = new BrisalHeaderView(m_table);
    m_header->locateIcon = QIcon(kPositionIcon);
    m_header->locateHoverIcon = tintedIcon(m_header->locateIcon, QColor(0, 255, 0, 255));
    m_header->locateVisible = [this] { return isLocateIconVisible(); };
    m_header->locateClicked = [this] { locateLoadedFile(); };
    m_table->setHorizontalHeader(m_header);
    setupTable();
    m_table->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    connect(m_header, &QHeaderView::sectionDoubleClicked, this, [this](int) { locateLoadedFile(); });
    // Scrolling moves the loaded file's row in or out of view, and with that decides whether the
    // locate icon shows. The header is repainted because scrolling the rows changes nothing else
    // in it.
    connect(m_table->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int) { repaintHeader(); });
    repaintHeader();
    retranslateHeader();

    Controls::ThemeManager *theme = Controls::ThemeManager::instance();
    connect(theme, &Controls::ThemeManager::themeChanged, this, [this, theme](int) { applyTheme(theme); });
    applyTheme(theme);

    // The business may be missing; the panel then still lists folders, but receives no load
    // results.
    if (auto *business = qobject_cast<BrisalBusiness *>(
                Core::BusinessManager::getBusinessByName(QStringLiteral("Brisal")))) {
        connect(business, &BrisalBusiness::waveformLoaded, this, &BrisalPanel::onWaveformLoaded);
        connect(business, &BrisalBusiness::loadedFileChanged, this, &BrisalPanel::onLoadedFileChanged);
    }
    m_btnLoad->setEnabled(true);
    // Set before statusChanged is connected below, so that this first value is not taken for a
    // change by the user. With the switch off, setFileControlsEnabled also has no reason to emit
    // enabledChanged while initParameterControls runs.
    m_enabled->setStatus(false);
    initParameterControls();
    connect(m_btnLoad, &QPushButton::clicked, this, &BrisalPanel::loadFile);
    connect(m_enabled, &SwitchButton::statusChanged, this, &BrisalPanel::onEnabledChanged);
    connect(m_enabled, &SwitchButton::statusChanged, this, &Core::Panel::enabledChanged);
}

void BrisalPanel::setupTable()
{
    m_table->setColumnCount(2);
    m_header->setStretchLastSection(false);
    m_header->setSectionsClickable(false);
    // The name column takes whatever width the fixed figures column leaves.
    m_header->setSectionResizeMode(0, QHeaderView::Stretch);
    m_header->setSectionResizeMode(1, QHeaderView::Fixed);
    m_table->setColumnWidth(1, figuresColumnWidth());
    m_header->setFixedHeight(kHeaderHeight);
    m_header->setDefaultAlignment(Qt::AlignLeft);

    m_table->setShowGrid(false);
    m_table->verticalHeader()->setVisible(false);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_table->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_table->setAlternatingRowColors(false);
    m_table->setItemDelegate(new BrisalItemDelegate(m_table));
    m_table->setFocusPolicy(Qt::NoFocus);
    m_table->setIconSize(QSize(18, 18));
    m_table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_table->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Style sheets do not size item text, so the items' 13 px is the table's font.
    QFont font(QStringLiteral("Segoe UI"));
    font.setPixelSize(13);
    m_table->setFont(font);
    for (QWidget *widget : {static_cast<QWidget *>(m_table), m_table->viewport()}) {
        widget->setAttribute(Qt::WA_MouseTracking);
        widget->setAttribute(Qt::WA_AcceptTouchEvents);
    }
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->viewport()->installEventFilter(this);

    // Lets the list be dragged with the left mouse button as well as by touch.
    QScroller::grabGesture(m_table->viewport(), QScroller::LeftMouseButtonGesture);
    QScrollerProperties scrolling = QScroller::scroller(m_table->viewport())->scrollerProperties();
    scrolling.setScrollMetric(QScrollerProperties::FrameRate, QScrollerProperties::Fps60);
    // In metres: a drag starts after 2 mm, and shorter movements remain clicks.
    scrolling.setScrollMetric(QScrollerProperties::DragStartDistance, 0.002);
    scrolling.setScrollMetric(QScrollerProperties::DragVelocitySmoothingFactor, 0.1);
    scrolling.setScrollMetric(QScrollerProperties::DecelerationFactor, 0.5);
    scrolling.setScrollMetric(QScrollerProperties::AxisLockThreshold, 0.5);
    scrolling.setScrollMetric(QScrollerProperties::ScrollingCurve, QEasingCurve(QEasingCurve::OutQuad));
    scrolling.setScrollMetric(QScrollerProperties::MaximumClickThroughVelocity, 0.5);
    scrolling.setScrollMetric(QScrollerProperties::MinimumVelocity, 0.1);
    scrolling.setScrollMetric(QScrollerProperties::MaximumVelocity, 0.1);
    // With overshoot off in both directions, the list stops dead at its ends instead of springing
    // back.
    scrolling.setScrollMetric(QScrollerProperties::VerticalOvershootPolicy,
                              QScrollerProperties::OvershootAlwaysOff);
    scrolling.setScrollMetric(QScrollerProperties::HorizontalOvershootPolicy,
                              QScrollerProperties::OvershootAlwaysOff);
    // scrollerProperties() returned a copy, so the settings above count only once they are written
    // back.
    QScroller::scroller(m_table->viewport())->setScrollerProperties(scrolling);

    connect(m_table, &QTableWidget::cellClicked, this, &BrisalPanel::onCellClicked);
}

// The figures column is measured from its translated title, so the labels come first and the width
// after them. A hidden column is skipped here and gets its width in updateColumnLayout when it is
// shown again.
void BrisalPanel::retranslateHeader()
{
    m_table->setHorizontalHeaderLabels({tr("File Name"), tr("Samples / Duration")});
    if (!m_table->isColumnHidden(1))
        m_table->setColumnWidth(1, figuresColumnWidth());
}

int BrisalPanel::figuresColumnWidth() const
{
    // The constant is the lower bound; a longer title widens the column. Without a header there is
    // nothing to measure and the constant is used.
    return std::max(FiguresColumnWidth, m_header ? m_header->sectionWidthWithIcon(1) : 0);
}

void BrisalPanel::repaintHeader()
{
    // Whether the icon shows is asked while painting, so code that changes the loaded file, the
    // folder or the scroll position calls this to bring the header up to date.
    if (m_header)
        m_header->viewport()->update();
}

// ---- theme and layout ----

QIcon BrisalPanel::tintedIcon(const QIcon &icon, const QColor &color)
{
    // Source copies the picture together with its transparency, and SourceIn then replaces the
    // colour but keeps the alpha. A pixel at alpha 128 becomes the new colour at alpha 128, so
    // smooth edges survive. An icon that reports no sizes is rendered once at 24 by 24.
    QIcon tinted;
    QList<QSize> sizes = icon.availableSizes(QIcon::Normal, QIcon::Off);
    if (sizes.isEmpty())
        sizes << QSize(kLocateIconSize, kLocateIconSize);
    for (const QSize &size : qAsConst(sizes)) {
        const QPixmap source = icon.pixmap(size, QIcon::Normal, QIcon::Off);
        if (source.isNull())
            continue;
        QPixmap pixmap(source.size());
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawPixmap(0, 0, source);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(pixmap.rect(), color);
        painter.end();
        tinted.addPixmap(pixmap, QIcon::Normal, QIcon::Off);
    }
    return tinted;
}

void BrisalPanel::applyTheme(Controls::ThemeManager *manager)
{
    if (!manager || !m_table)
        return;
    const QColor text = manager->textColor();
    const QColor border = manager->borderColor();
    const QColor selected = manager->listItemSelectedColor();
    // A factor of 110 divides the brightness by 1.1, so a value of 220 becomes 200.
    const QColor pressed = selected.darker(110);
    const QColor disabled = manager->listItemDisabledColor();
    const QColor base = manager->listItemDefaultColor();

    // Every listing applies the theme again; the sheets are set only when they change
    // (a sheet set anew restyles every widget under it), and only once the panel is
    // polished in the window.
    Controls::setStyleSheetOnPolish(this, QStringLiteral(R"(
        QWidget#BrisalPanel {
            background-color: %1;
            border: 1px solid %2;
            border-radius: 4px;
        }
)").arg(base.name(), border.name()));
    Controls::setStyleSheetOnPolish(m_table, QStringLiteral(R"(
        QTableWidget {
            background-color: %1;
            color: %2;
            border: none;
            gridline-color: transparent;
            outline: none;
        }
        QTableWidget::item {
            padding: 12px 20px;
            border: none;
            border-bottom: 1px solid %3;
            font-size: 13px;
            background-color: %1;
        }
        QTableWidget::item:selected {
            background-color: %4;
            color: %2;
        }
        QTableWidget::item:pressed {
            background-color: %5;
            color: %2;
        }
        QHeaderView::section {
            background-color: %6;
            color: %2;
            padding: 12px 20px;
            border: none;
            border-bottom: 1px solid %3;
            font-size: 18px;
            font-weight: 500;
            text-align: left;
        }
)").arg(base.name(), text.name(), border.name(), selected.name(), pressed.name(), disabled.name()));

    // The header and the delegate paint these parts themselves, so they need the colours directly
    // as well as through the style sheet.
    m_header->sectionBackground = disabled;
    m_header->sectionTextColor = text;
    repaintHeader();
    if (auto *delegate = qobject_cast<BrisalItemDelegate *>(m_table->itemDelegate()))
        delegate->lineColor = border;
    m_table->verticalHeader()->setDefaultSectionSize(kRowHeight);
    updateColumnLayout();
}

void BrisalPanel::updateColumnLayout()
{
    if (!m_table || !m_table->viewport())
        return;
    const int width = m_table->viewport()->width();
    // A width of 0 means the table has not been laid out yet and does not count as narrow.
    const bool hide = width >= 1 && width < NarrowWidth;
    if (hide != m_table->isColumnHidden(1)) {
        m_table->setColumnHidden(1, hide);
        // retranslateHeader leaves a hidden column alone, so the title may have changed since the
        // width was last set.
        if (!hide)
            m_table->setColumnWidth(1, figuresColumnWidth());
    }
    m_header->setSectionResizeMode(0, QHeaderView::Stretch);
    m_table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_table->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    repaintHeader();
}

// The viewport can change its width while the panel keeps its size, for instance when the vertical
// scroll bar appears, so resizeEvent alone would miss such a change. The event is passed on and
// not consumed.
bool BrisalPanel::eventFilter(QObject *watched, QEvent *event)
{
    if (m_table && watched == m_table->viewport()
            && (event->type() == QEvent::Resize || event->type() == QEvent::Show
                || event->type() == QEvent::LayoutRequest))
        updateColumnLayout();
    return QObject::eventFilter(watched, event);
}

void BrisalPanel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    updateColumnLayout();
}

void BrisalPanel::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslateHeader();
}

void BrisalPanel::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Lists the root on the first show only if neither setRootPath nor restoreListState has
    // started a listing. Later shows keep the folder the user was in.
    if (!m_rootPath.isEmpty() && !m_listInitialized) {
        m_currentPath = m_rootPath;
        refreshFileList(m_rootPath);
        m_listInitialized = true;
    }
}

// ---- listing ----

QString BrisalPanel::fileNameProperty() const
{
    const IProperty *name = propertyAt(FileNameHandle);
    // A missing property reads the same as an empty name, meaning that no file is chosen.
    return name ? name->value().toString() : QString();
}

void BrisalPanel::refreshFileList(const QString &path)
{
    // The read goes to the pool: a large folder or a slow share holds up no window.
    // The rows on screen stay until the entries are in; only the latest read counts.
    const quint64 generation = ++m_listGeneration;
    // Stays set until the newest read is back. If an older folder is still being filled in
    // meanwhile, appendListBatch sees the flag and does not announce the listing as finished.
    m_reading = true;
    m_currentPath = path;
    auto *watcher = new QFutureWatcher<FolderRead>(this);
    connect(watcher, &QFutureWatcher<FolderRead>::finished, this, [this, watcher, generation, path] {
        // Deferred, because this slot runs from the watcher's own signal.
        watcher->deleteLater();
        // If folder A is asked for and then folder B, they carry the numbers 1 and 2. The result
        // for A is dropped whenever it arrives, even after that of B.
        if (generation != m_listGeneration)
            return;
        m_reading = false;
        const FolderRead read = watcher->result();
        // For a folder that is gone, a batch run still in progress ends with finishListing by
        // itself. Without one, it has to be called here, or the actions waiting in m_afterListing
        // would hang.
        if (read.exists)
            showFolder(path, read.entries);
        else if (!isListing()) // the rows stay; whoever waits for the listing goes on
            finishListing();
    });
    // The future is set after the connection, so that a read that ends at once is still reported.
    // The task holds its own copy of the path and touches no member of the panel.
    watcher->setFuture(QtConcurrent::run([path] {
        // A folder that could not be read is taken as gone: the rows on screen stay.
        return Utils::catchingFailure([&] { return readFolder(path); }, [&path](const QString &why) {
            qWarning().noquote() << QStringLiteral("%1 was not read: %2").arg(path, why);
            return FolderRead();
        });
    }));
}

void BrisalPanel::showFolder(const QString &path, const QFileInfoList &entries)
{
    // The scanner and the batch timer still belong to the previous folder. They stop before the
    // row maps are cleared, or old entries could be mixed into the new list.
    m_scanner->stop();
    m_listTimer->stop();
    m_listEntries = entries;
    m_listedCount = 0;
    m_uncachedPaths.clear();
    m_rowOfPath.clear();
    // Read once per listing, so that all batches mark the current file by the same name.
    m_listFileName = fileNameProperty();

    m_table->setRowCount(0);
    // Below the root the first row leads to the parent, so the first entry lands in row 1 instead
    // of row 0. The root has no such row, which keeps the user from climbing above it by clicking.
    if (path != m_rootPath) {
        m_table->setRowCount(1);
        auto *parent = new QTableWidgetItem(listIcon(kBackIcon), QStringLiteral(".."));
        parent->setData(PathRole, BackToParent);
        m_table->setItem(0, 0, parent);
        m_table->setItem(0, 1, new QTableWidgetItem(Brisal::NotReadText));
    }
    m_currentPath = path;
    // The folder the rows belong to. m_currentPath may already name the next one while that is
    // being read. It has to be set before appendListBatch, which completes a small folder in its
    // first call and then starts watching m_listedFolder.
    m_listedFolder = path;
    // The first rows show at once; a large folder fills in batches, one per turn of
    // the event loop, so the window keeps answering while the list grows.
    appendListBatch();
    updateColumnLayout();
    applyTheme(Controls::ThemeManager::instance());
}

void BrisalPanel::appendListBatch()
{
    const int first = m_table->rowCount();
    // With a batch size of 100, a folder of 250 entries is added as 100, 100 and 50. An empty
    // folder gives 0 and goes straight to the closing steps below.
    const int count = std::min(ListBatchRows, int(m_listEntries.size()) - m_listedCount);
    QAbstractItemModel *model = m_table->model();
    if (count > 0) {
        m_table->setRowCount(first + count);
        // Items go in with the model quiet and the view hears of them once.
        const bool blocked = model->blockSignals(true);
        for (int k = 0; k < count; ++k) {
            const QFileInfo &info = m_listEntries.at(m_listedCount + k);
            const QString absolute = info.absoluteFilePath();
            // A known loaded path is compared in full, so a file with the same name in another
            // folder is not marked. Only when no path is known does the file name alone decide.
            const bool current = (!m_loadedFilePath.isEmpty() && m_loadedFilePath == absolute)
                                 || (m_loadedFilePath.isEmpty() && !m_listFileName.isEmpty()
                                     && m_listFileName == info.fileName());
            auto *name = new QTableWidgetItem(entryText(info));
            name->setData(PathRole, absolute);
            name->setData(CurrentFileRole, current);
            QString figures = Brisal::NotReadText;
            if (info.isDir()) {
                name->setIcon(listIcon(kFolderIcon));
            } else {
                name->setIcon(listIcon(current ? kCheckedIcon : kAudioIcon));
                WavFileInfo cached;
                // Figures in the cache show at once. The other files keep the placeholder and are
                // collected for the scanner.
                if (m_cache.lookup(info, &cached))
                    figures = Brisal::sampleInfoText(cached.sampleCount, cached.sampleRate);
                else
                    m_uncachedPaths << absolute;
            }
            // Lets onFileInfoRead find the row of a scanned file without searching the table.
            m_rowOfPath.insert(absolute, first + k);
            m_table->setItem(first + k, 0, name);
            m_table->setItem(first + k, 1, new QTableWidgetItem(figures));
        }
        // Puts back the earlier state instead of plain false, in case the signals were already
        // blocked.
        model->blockSignals(blocked);
        // Covers exactly the rows of this batch, since the view heard nothing while the signals
        // were blocked.
        emit model->dataChanged(model->index(first, 0), model->index(first + count - 1, 1));
        m_listedCount += count;
    }
    if (m_listedCount < m_listEntries.size()) {
        // The closing steps below must wait for the last batch, because m_uncachedPaths is not
        // complete before then.
        m_listTimer->start();
        return;
    }
    m_listEntries.clear();
    m_listedCount = 0;
    m_scanner->watchTree(m_listedFolder, m_rootPath);
    m_scanner->scan(m_uncachedPaths);
    if (!m_reading) // else the folder asked for since is still to come
        finishListing();
}

void BrisalPanel::finishListing()
{
    // The actions are moved out before they run, since one of them may start a new listing and
    // queue further work. That work then waits for its own listing and does not change the list
    // being walked.
    const QList<std::function<void()>> after = std::move(m_afterListing);
    m_afterListing.clear();
    for (const std::function<void()> &action : after)
        action();
    // Emitted last, so that receivers already see the selection made by the waiting actions.
    emit listingFinished();
}

// Runs the action at once if no listing is in progress, otherwise once when the listing ends. If
// another folder is requested in the meantime, the action waits for that one, so it must look up
// its rows when it runs and not rely on a particular folder.
void BrisalPanel::whenListed(const std::function<void()> &action)
{
    if (isListing())
        m_afterListing << action;
    else
        action();
}

void BrisalPanel::onFileInfoRead(const WavFileInfo &info)
{
    const int row = m_rowOfPath.value(info.path, -1);
    // The row is checked against the path, so a result that no longer fits the table is ignored.
    const QTableWidgetItem *name = row >= 0 ? m_table->item(row, 0) : nullptr;
    if (!name || name->data(PathRole).toString() != info.path)
        return;
    QTableWidgetItem *figures = m_table->item(row, 1);
    // Only the placeholder is replaced; figures that a click has already read stay.
    if (figures && figures->text() == Brisal::NotReadText)
        figures->setText(Brisal::sampleInfoText(info.sampleCount, info.sampleRate));
}

void BrisalPanel::onDirectoryChanged()
{
    // Reads the whole folder again, which also restarts the watching and scanning when the listing
    // ends.
    if (!m_currentPath.isEmpty())
        refreshFileList(m_currentPath);
}

// ---- navigation ----

void BrisalPanel::onCellClicked(int row, int column)
{
    // Without a signal behind the call there is no sender, and the panel's own table is used.
    auto *table = qobject_cast<QTableWidget *>(sender());
    if (!table)
        table = m_table;
    const QTableWidgetItem *cell = table->item(row, column);
    QTableWidgetItem *name = table->item(row, 0);
    if (!cell || !(cell->flags() & Qt::ItemIsSelectable) || !name)
        return;
    const QString path = name->data(PathRole).toString();
    if (path == BackToParent) {
        QDir dir(m_currentPath);
        // cdUp() fails where there is no parent, and the click then does nothing.
        if (dir.cdUp())
            openFolderDelayed(row, dir.absolutePath());
        return;
    }
    if (path.isEmpty())
        return;
    const QFileInfo info(path);
    if (info.isDir()) {
        openFolderDelayed(row, info.absoluteFilePath());
        return;
    }
    // A click on a file the scanner has not reached reads the header right here, so its figures
    // show at once. The result goes into the cache, and a click does not load the file; that takes
    // the Load button.
    if (isWavSuffix(info) && !m_cache.entries().contains(path)) {
        const WavFileInfo read = Brisal::readWavFileInfo(path);
        m_cache.insert(read);
        if (QTableWidgetItem *figures = table->item(row, 1))
            figures->setText(Brisal::sampleInfoText(read.sampleCount, read.sampleRate));
    }
    table->setCurrentCell(row, 0);
}

void BrisalPanel::openFolderDelayed(int row, const QString &folder)
{
    m_table->setCurrentCell(row, 0, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    m_table->viewport()->update();
    // The row is selected and repainted first, and the delay leaves it visible for a moment before
    // the folder opens. With the panel as context, the call is dropped if the panel is destroyed
    // meanwhile.
    QTimer::singleShot(OpenFolderDelayMs, this, [this, folder] {
        m_currentPath = folder;
        refreshFileList(folder);
    });
}

// Together with listVerticalScrollValue this supplies what restoreListState takes back. The
// current index alone is not enough, as it can remain without a selection. On the parent row the
// result is the BackToParent marker and not a path.
QString BrisalPanel::selectedListItemPath() const
{
    const QItemSelectionModel *selection = m_table->selectionModel();
    const QModelIndex current = m_table->currentIndex();
    if (!selection || !selection->hasSelection() || !current.isValid())
        return {};
    const QTableWidgetItem *name = m_table->item(current.row(), 0);
    return name ? name->data(PathRole).toString() : QString();
}

int BrisalPanel::listVerticalScrollValue() const
{
    return m_table->verticalScrollBar()->value();
}

// ---- loading ----

void BrisalPanel::loadFile()
{
    const QItemSelectionModel *selection = m_table->selectionModel();
    if (selection && selection->hasSelection()) {
        const int row = m_table->currentIndex().row();
        if (QTableWidgetItem *name = m_table->item(row, 0)) {
            m_table->setCurrentCell(row, 0, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            loadSelectedFile(name->data(PathRole).toString());
        }
    } else {
        showPanelMessage(tr("Please select %1 file from the list below.").arg(QStringLiteral("WAV")),
                         kMessageTypeInformation);
    }
    // The button is checkable and a click leaves it pressed, so it is released here whatever came
    // of the load.
    m_btnLoad->setChecked(false);
}

void BrisalPanel::loadSelectedFile(const QString &path)
{
    const QFileInfo info(path);
    // Quietly ignores a selected folder or parent row as well as other files.
    if (info.suffix().toLower() != QLatin1String("wav"))
        return;
    const QString absolute = info.absoluteFilePath();
    Utils::Decoder decoder;
    // The IQS probe comes first, and the decoder is tried only when it fails. Either one is enough
    // to accept the file.
    if (Utils::probeIqsWav(absolute) || decoder.open(absolute)) {
        m_chosenFilePath = absolute;
    } else {
        showPanelMessage(tr("Invalid file type. Please select valid %1 file.").arg(QStringLiteral("WAV")),
                         kMessageTypeInformation);
        m_chosenFilePath.clear();
    }
    if (m_chosenFilePath.isEmpty()) {
        m_btnLoad->setChecked(false);
        return;
    }
    // Keeps the full path for the business, since m_chosenFilePath is about to be overwritten with
    // the bare name read back from the property.
    const QString chosen = m_chosenFilePath;
    if (IProperty *name = propertyAt(FileNameHandle))
        name->setValue(info.fileName());
    // Read back after setting: if the property is missing or left empty, the load does not start
    // and the message below is shown.
    m_chosenFilePath = fileNameProperty();
    if (!m_chosenFilePath.isEmpty()) {
        if (auto *business = qobject_cast<BrisalBusiness *>(
                    Core::BusinessManager::getBusinessByName(QStringLiteral("Brisal")))) {
            // Set before the business is called, so that an update of the duration label during
            // the load already measures the new file.
            m_loadingFilePath = absolute;
            business->onFileSelected(chosen);
        }
    } else {
        showPanelMessage(tr("File size exceeds device memory."), kMessageTypeInformation);
        m_btnLoad->setChecked(false);
    }
}

bool BrisalPanel::minibarInteraction() const
{
    // A dynamic property on the widget; if nobody has set it, the answer is false. While it is
    // true, the panel opens no message dialogs.
    return property("kestravaRemoteMiniBarInteraction").toBool();
}

void BrisalPanel::showPanelMessage(const QString &text, int type)
{
    if (minibarInteraction())
        return;
    // The timer may run in the context of the main window, which can outlive the panel, so the
    // panel is checked again before the dialog is made.
    QPointer<BrisalPanel> self(this);
    QObject *context = this;
    if (Utils::GUIContext *gui = Utils::GUIContext::instance()) {
        if (QWidget *window = gui->getMainWindow())
            context = window;
    }
    // Opens the dialog from the event loop after the caller has returned; loadFile, for one, has
    // released its button by then.
    QTimer::singleShot(0, context, [self, text, type] {
        if (!self)
            return;
        auto *dialog = new Controls::MessageDialog(self);
        dialog->execMessage(text, KV::EMsgType(type), QMessageBox::Close);
    });
}

void BrisalPanel::onWaveformLoaded(bool success, const QString &error)
{
    m_loadingFilePath.clear();
    if (success)
        return;
    // During the load the label could show the new file's length. With m_loadingFilePath cleared,
    // it goes back to the file that is still loaded.
    updatePeriodLengthLabel();
    if (minibarInteraction())
        return;
    QWidget *window = Utils::GUIContext::instance() ? Utils::GUIContext::instance()->getMainWindow() : nullptr;
    auto *dialog = new Controls::MessageDialog(window);
    // With a main window the dialog has a parent to delete it; without one it must delete itself
    // on closing.
    if (!window)
        dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->showMessage(error, KV::EMsgType(kMessageTypeWarning),
                        QList<Controls::MessageButton>{{QMessageBox::Ok, tr("OK"), {}}});
}

// ---- loaded file ----

void BrisalPanel::onLoadedFileChanged(const QString &filePath)
{
    const QFileInfo info(filePath);
    // An empty path, a missing file or one without a WAV suffix means that nothing is loaded. The
    // name property is left alone in that case, so rows can still be marked by name.
    if (!filePath.isEmpty() && info.exists() && isWavSuffix(info)) {
        m_loadedFilePath = info.absoluteFilePath();
        if (IProperty *name = propertyAt(FileNameHandle))
            name->setValue(info.fileName());
    } else {
        m_loadedFilePath.clear();
    }
    // Both calls read m_loadedFilePath, so they follow its update.
    updatePeriodLengthLabel();
    refreshCurrentMarkers();
}

// Updates the existing rows in place, which keeps the selection and the scroll position that a new
// listing would lose.
void BrisalPanel::refreshCurrentMarkers()
{
    const QString fileName = fileNameProperty();
    for (int row = 0; row < m_table->rowCount(); ++row) {
        QTableWidgetItem *name = m_table->item(row, 0);
        if (!name)
            continue;
        const QString path = name->data(PathRole).toString();
        if (path.isEmpty() || path == BackToParent)
            continue;
        const QFileInfo info(path);
        const bool current = (!m_loadedFilePath.isEmpty() && isSamePath(path, m_loadedFilePath))
                             || (m_loadedFilePath.isEmpty() && !fileName.isEmpty() && fileName == info.fileName());
        name->setText(entryText(info));
        name->setData(CurrentFileRole, current);
        if (info.isDir())
            name->setIcon(listIcon(kFolderIcon));
        else if (info.suffix() == QLatin1String("wav"))
            name->setIcon(listIcon(current ? kCheckedIcon : kAudioIcon));
    }
    repaintHeader();
}

// Returns the first row from the top that matches by its stored marker, by the loaded path or, if
// asked, by file name alone; -1 means none. The looser name match serves isLocateIconVisible,
// while locateLoadedFile does without it.
int BrisalPanel::rowOfCurrentFile(bool byFileName) const
{
    const QString fileName = fileNameProperty();
    for (int row = 0; row < m_table->rowCount(); ++row) {
        const QTableWidgetItem *name = m_table->item(row, 0);
        if (!name)
            continue;
        const QString path = name->data(PathRole).toString();
        if (name->data(CurrentFileRole).toBool()
                || (!m_loadedFilePath.isEmpty() && path != BackToParent && isSamePath(path, m_loadedFilePath))
                || (byFileName && !fileName.isEmpty() && path != BackToParent
                    && fileName == QFileInfo(path).fileName()))
            return row;
    }
    return -1;
}

bool BrisalPanel::isLocateIconVisible() const
{
    if ((fileNameProperty().isEmpty() && m_loadedFilePath.isEmpty()) || !m_table || !m_table->viewport())
        return false;
    if (!m_loadedFilePath.isEmpty()) {
        const QFileInfo loaded(m_loadedFilePath);
        if (!loaded.exists())
            return false;
        // A loaded file in another folder can always be jumped to, so no row is needed for the
        // icon to show.
        if (!isSamePath(loaded.absolutePath(), m_currentPath))
            return true;
    }
    const int row = rowOfCurrentFile(true);
    if (row < 0)
        return false;
    const QRect rect = m_table->visualItemRect(m_table->item(row, 0));
    // The row must be completely inside the viewport: one that is cut off at the edge still brings
    // up the icon.
    return !m_table->viewport()->rect().contains(rect);
}

void BrisalPanel::locateLoadedFile()
{
    if (!m_table || !m_table->isVisible())
        return;
    if (!m_loadedFilePath.isEmpty()) {
        const QFileInfo loaded(m_loadedFilePath);
        if (!loaded.exists()) {
            repaintHeader();
            return;
        }
        if (!isSamePath(loaded.absolutePath(), m_currentPath))
            refreshFileList(loaded.absolutePath());
    }
    // If the folder was already open, this runs at once; otherwise it waits for the listing just
    // requested. The row is looked up inside the action because it does not exist before that.
    whenListed([this] {
        const int row = rowOfCurrentFile(false);
        if (row < 0)
            return;
        m_table->setCurrentCell(row, 0, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        m_table->scrollToItem(m_table->item(row, 0), QAbstractItemView::PositionAtCenter);
        repaintHeader();
    });
}

// ---- root, restore, reset ----

void BrisalPanel::setRootPath(const QString &path)
{
    m_rootPath = path;
    // An empty path only clears the root; the rows on screen stay.
    if (path.isEmpty())
        return;
    m_currentPath = m_rootPath;
    // Loaded before the listing, so that the first rows can already find their figures in the
    // cache.
    m_cache.load();
    refreshFileList(m_rootPath); // which also watches the root's tree
    m_listInitialized = true;
}

void BrisalPanel::restoreListState(const QString &folder, const QString &selectedItemPath, int scrollValue)
{
    // Without a folder, the current one is read again.
    const QString path = folder.isEmpty() ? m_currentPath : folder;
    if (!path.isEmpty()) {
        m_currentPath = path;
        refreshFileList(path);
        m_listInitialized = true;
    }
    // The row and the scroll position exist once the whole folder is listed.
    whenListed([this, selectedItemPath, scrollValue] {
        if (!selectedItemPath.isEmpty()) {
            for (int row = 0; row < m_table->rowCount(); ++row) {
                const QTableWidgetItem *name = m_table->item(row, 0);
                if (name && name->data(PathRole).toString() == selectedItemPath) {
                    m_table->setCurrentCell(row, 0, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
                    break;
                }
            }
        }
        // A negative value leaves the scroll position alone. The timer lets the table lay out its
        // new rows first: with the bar's maximum still at 0, a value of 300 would be cut to 0.
        // Running after the selection also means that scrolling to the selected row does not
        // override the restored position.
        if (scrollValue >= 0)
            QTimer::singleShot(0, this, [this, scrollValue] { m_table->verticalScrollBar()->setValue(scrollValue); });
    });
}

void BrisalPanel::reset()
{
    m_enabled->setStatus(false);
    // Stands if the period or rate property is missing, since updatePeriodLengthLabel then returns
    // without touching the label.
    m_btnPeriodLen->setLabelText(QStringLiteral("0 s / 0 s"));
    // Both paths must be cleared before the label is updated, or its second part would still show
    // the old file's length.
    m_loadingFilePath.clear();
    m_loadedFilePath.clear();
    updatePeriodLengthLabel();
    repaintHeader();
    m_currentPath = m_rootPath;
    {
        QItemSelectionModel *selection = m_table->selectionModel();
        // Nobody hears of the cleared selection, the view included, which is why the viewport is
        // repainted explicitly afterwards. The inner scope ends the blocking before the folder is
        // read again.
        const QSignalBlocker blocker(selection);
        selection->clearSelection();
        selection->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
        m_table->clearFocus();
    }
    m_table->viewport()->update();
    if (!m_rootPath.isEmpty())
        refreshFileList(m_rootPath);
    m_btnLoad->setEnabled(true);
}

// ---- parameter controls ----

void BrisalPanel::initParameterControls()
{
    using namespace Brisal::PropertyNames;
    // The order has to match the Handle values, because the same index picks the name here and the
    // slot in m_properties. A new handle needs its name at the same place.
    static const char *const names[HandleCount] = {SampleRate,    AutoScale, IQScale, SampleOffset, SamplesToUse,
                                                   SamplesInFile, FileName,  Period};
    if (PropertySystem::PropertyManager *manager = PropertySystem::PropertyManager::instance()) {
        for (int i = 0; i < HandleCount; ++i)
            m_properties[i] = manager->getProperty(QString::fromLatin1(names[i]));
    }

    PropertySystem::PropertyBindingManager *bindings = PropertySystem::PropertyBindingManager::instance();
    const std::pair<LabelButton *, Handle> bound[] = {{m_btnSampleRate, SampleRateHandle},
                                                      {m_btnIQScale, IQScaleHandle},
                                                      {m_btnSampleOffset, SampleOffsetHandle},
                                                      {m_btnSamplesToUse, SamplesToUseHandle},
                                                      {m_btnPeriod, PeriodHandle}};
    // A property that does not exist leaves its tile unbound and the others unaffected.
    for (const auto &[button, handle] : bound) {
        if (IProperty *p = propertyAt(handle))
            bindings->bindButtonToProperty(button, p);
    }

    if (IProperty *autoScale = propertyAt(AutoScaleHandle)) {
        m_btnAutoScale->setStatus(autoScale->value().toInt() != 0);
        // The switch and the property follow each other. The property stores 1 or 0, and switching
        // auto scale on disables the I/Q scale tile while switching it off enables it again.
        connect(m_btnAutoScale, &SwitchButton::statusChanged, this, [this, autoScale](bool on) {
            autoScale->setValue(on ? 1 : 0);
            emit autoScale->editingFinished();
            m_btnIQScale->setEnabled(!on);
        });
        connect(autoScale, &IProperty::valueChanged, this, [this](const QVariant &value) {
            m_btnAutoScale->setStatus(value.toBool());
            m_btnIQScale->setEnabled(!value.toBool());
        });
    }
    if (IProperty *fileName = propertyAt(FileNameHandle)) {
        connect(fileName, &IProperty::valueChanged, this,
                [this](const QVariant &value) { setFileControlsEnabled(!value.toString().isEmpty()); });
        // The signal reports later changes only, so the present name is applied once by hand.
        setFileControlsEnabled(!fileName->value().toString().isEmpty());
    }
    // This tile only displays a result and takes no input.
    m_btnPeriodLen->setEnabled(false);
    m_btnPeriodLen->setLabelText(QStringLiteral("0 s / 0 s"));

    // These tiles use the limits their properties already have. The offset and the samples to use
    // need a maximum computed first, so they get handlers of their own below.
    for (const std::pair<LabelButton *, Handle> &keyed : {std::pair<LabelButton *, Handle>{m_btnIQScale, IQScaleHandle},
                                                          {m_btnSampleRate, SampleRateHandle},
                                                          {m_btnPeriod, PeriodHandle}}) {
        LabelButton *button = keyed.first;
        if (IProperty *p = propertyAt(keyed.second))
            connect(p, &IProperty::beginEditing, this,
                    [this, p, button](QObject *editor) { openKeyboard(p, button, editor); });
    }
    if (IProperty *offset = propertyAt(SampleOffsetHandle))
        connect(offset, &IProperty::beginEditing, this, &BrisalPanel::openSampleOffsetKeyboard);
    if (IProperty *samples = propertyAt(SamplesToUseHandle))
        connect(samples, &IProperty::beginEditing, this, &BrisalPanel::openSamplesToUseKeyboard);
    for (Handle handle : {SamplesInFileHandle, PeriodHandle, SampleRateHandle}) {
        if (IProperty *p = propertyAt(handle))
            connect(p, &IProperty::valueChanged, this, [this] { updatePeriodLengthLabel(); });
    }
    // A shorter period or a larger offset can push the samples to use above what is left, so the
    // limit is worked out again.
    for (Handle handle : {PeriodHandle, SampleOffsetHandle}) {
        if (IProperty *p = propertyAt(handle))
            connect(p, &IProperty::valueChanged, this, [this] { updateSamplesToUseLimit(); });
    }
}

void BrisalPanel::openKeyboard(IProperty *property, LabelButton *button, QObject *editor)
{
    Controls::TouchNumKeyboard *keyboard = PropertyBindingHelper::prepareNumericKeyBoard(property, editor);
    // Without a keyboard the tile must not be checked, as no finished signal would come to release
    // it.
    if (!keyboard)
        return;
    keyboard->setWindowTitle(button->text());
    keyboard->open();
    button->setChecked(true);
    connect(keyboard, &QDialog::finished, this, [button] { button->setChecked(false); });
}

quint64 BrisalPanel::count(Handle handle) const
{
    const IProperty *p = propertyAt(handle);
    // A missing property counts as 0, which also makes the limits derived from it 0.
    return p ? Brisal::toSampleCount(p->value().toDouble()) : 0;
}

// The same bound that loadWaveform applies to the samples it reads. With 5000 samples in the file,
// offset 3000 and period 1500, 2000 are left and the limit is 1500; at offset 4000 it is 1000. An
// offset past the end gives 0 instead of wrapping around.
quint64 BrisalPanel::samplesToUseLimit() const
{
    const quint64 inFile = count(SamplesInFileHandle);
    const quint64 offset = count(SampleOffsetHandle);
    const quint64 left = inFile > offset ? inFile - offset : 0;
    return std::min(left, count(PeriodHandle));
}

void BrisalPanel::updateSamplesToUseLimit()
{
    IProperty *samples = propertyAt(SamplesToUseHandle);
    if (!samples)
        return;
    const quint64 limit = samplesToUseLimit();
    if (samples->metadata())
        samples->metadata()->setMaxValue(double(limit));
    // The value is only ever lowered here: a smaller choice by the user stays, and a limit that
    // grows again does not raise it.
    if (count(SamplesToUseHandle) > limit)
        samples->setValue(QVariant::fromValue<qulonglong>(limit));
}

void BrisalPanel::openSamplesToUseKeyboard(QObject *editor)
{
    IProperty *samples = propertyAt(SamplesToUseHandle);
    if (!samples)
        return;
    // Computed afresh on opening, so the keyboard works with the counts as they are now.
    if (samples->metadata())
        samples->metadata()->setMaxValue(double(samplesToUseLimit()));
    openKeyboard(samples, m_btnSamplesToUse, editor);
}

void BrisalPanel::openSampleOffsetKeyboard(QObject *editor)
{
    IProperty *offset = propertyAt(SampleOffsetHandle);
    if (!offset)
        return;
    // An offset equal to the file's sample count is allowed; samplesToUseLimit is then 0.
    if (offset->metadata())
        offset->metadata()->setMaxValue(double(count(SamplesInFileHandle)));
    openKeyboard(offset, m_btnSampleOffset, editor);
}

void BrisalPanel::setFileControlsEnabled(bool enabled)
{
    // Without a file name the switch may not stay on, so it is turned off and the change announced
    // before the tile is disabled.
    if (!enabled && isBtnEnabledChecked()) {
        setBtnEnabledChecked(false);
        emit enabledChanged(false);
    }
    for (QWidget *widget : {static_cast<QWidget *>(m_enabled), static_cast<QWidget *>(m_btnPeriod),
                            static_cast<QWidget *>(m_btnSampleOffset), static_cast<QWidget *>(m_btnSamplesToUse)})
        widget->setEnabled(enabled);
}

void BrisalPanel::updatePeriodLengthLabel()
{
    const IProperty *periodProperty = propertyAt(PeriodHandle);
    const IProperty *rateProperty = propertyAt(SampleRateHandle);
    if (!periodProperty || !rateProperty || !m_btnPeriodLen)
        return;
    const quint64 period = count(PeriodHandle);
    const double rate = rateProperty->value().toDouble();
    // The period in seconds: 1000 samples at a rate of 1000000 give 0.001. A zero period or rate
    // shows "0 s" and avoids the division.
    const QString first = period != 0 && rate > 0 ? Utils::normalizeTimeSpan(double(period) / rate, 3)
                                                  : QStringLiteral("0 s");
    QString second = QStringLiteral("0 s");
    // A file being loaded takes precedence over the one loaded before it.
    const QString file = !m_loadingFilePath.isEmpty() ? m_loadingFilePath : m_loadedFilePath;
    if (!file.isEmpty()) {
        WavFileInfo info;
        // onCellClicked stores whatever it read, including a header without usable figures. Such
        // an entry counts as a miss here and the file is read again, and only a usable result is
        // put into the cache.
        if (!m_cache.lookup(file, &info) || info.sampleCount == 0 || !(info.sampleRate > 0)) {
            info = Brisal::readWavFileInfo(file);
            if (info.sampleCount != 0 && info.sampleRate > 0)
                m_cache.insert(info);
        }
        // The length of the whole file at its own rate, whatever rate is set for playback: 96000
        // samples at 48000 give 2 seconds.
        if (info.sampleCount != 0 && info.sampleRate > 0)
            second = Utils::normalizeTimeSpan(double(info.sampleCount) / info.sampleRate, 3);
    }
    m_btnPeriodLen->setLabelText(QStringLiteral("%1 / %2").arg(first, second));
}

bool BrisalPanel::isBtnEnabledChecked() const
{
    return m_enabled->status();
}

void BrisalPanel::setBtnEnabledChecked(bool checked)
{
    if (m_enabled->status() != checked)
        m_enabled->setStatus(checked);
}

void BrisalPanel::triggerBtnEnabledChecked(bool checked)
{
    m_enabled->trigger(checked);
}

void BrisalPanel::onDataStatusChanged(int) {}

// The window's shell: pages and buttons, theme and style sheets, modes,
// placement on the screen, hover opacity, dragging and closing.

#include "remoteminibarwindow.h"

#include "remotemodeditorhost.h"

#include <controls/thememanager.h>
#include <controls/touchnumkeyboard.h>
#include <utils/fileutils.h>

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QFile>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QStackedLayout>
#include <QStyle>
#include <QTransform>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The brand of this build; other brands add their own style sheet.
const char brand[] = "official";
constexpr double collapsedOpacity = 0.65;

QString configurationFile(const QString &relative)
{
    return Utils::FileUtils::configurationPath(relative);
}

QString readTextFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    return QString::fromUtf8(file.readAll());
}

} // namespace

RemoteMiniBarWindow::RemoteMiniBarWindow(QWidget *parent, ThemeSource themeSource)
    : QWidget(parent)
{
    m_light = themeSource == ThemeSource::Settings ? readTheme() : themeSource == ThemeSource::Light;
    Controls::ThemeManager::instance()->setTheme(m_light ? Controls::ThemeManager::Light
                                                         : Controls::ThemeManager::Dark);
    const QString applicationSheet = loadApplicationStyleSheet(m_light);
    if (!applicationSheet.isEmpty())
        qApp->setStyleSheet(applicationSheet);

    setObjectName(QStringLiteral("miniBarWindow"));
    setAttribute(Qt::WA_StyledBackground);
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint | Qt::WindowStaysOnTopHint);
    setWindowTitle(QCoreApplication::applicationName());
    setAttribute(Qt::WA_DeleteOnClose, false);
    setAttribute(Qt::WA_QuitOnClose, false);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_MouseTracking);
    setStyleSheet(windowStyleSheet(m_light));

    buildPages();
    repolishAll();

    // The application filter sees the events of this window, its widgets and every
    // other window of the program: dragging, outside clicks and focus changes.
    qApp->installEventFilter(this);
}

RemoteMiniBarWindow::~RemoteMiniBarWindow()
{
    // The widgets below are deleted after this object's own members: nothing of
    // theirs may call back into it by then.
    qApp->removeEventFilter(this);
    if (m_keypad) {
        disconnect(m_keypad, nullptr, this, nullptr);
        if (QObject *adapter = m_keypad->receiver())
            disconnect(adapter, nullptr, this, nullptr);
    }
    const QList<QObject *> children = findChildren<QObject *>();
    for (QObject *child : children)
        disconnect(child, nullptr, this, nullptr);
}

QMenu *RemoteMiniBarWindow::modMenu() const { return m_modMenu; }
QDialog *RemoteMiniBarWindow::modDialog() const { return m_modDialog; }
RemoteModEditorHost *RemoteMiniBarWindow::editorHost() const { return m_editorHost; }
QDialog *RemoteMiniBarWindow::sweepDialog() const { return m_sweepDialog; }
RemoteSweepPanel *RemoteMiniBarWindow::sweepPanel() const { return m_sweepPanel; }
Controls::TouchNumKeyboard *RemoteMiniBarWindow::keypad() const { return m_keypad; }

bool RemoteMiniBarWindow::readTheme()
{
    return readTheme(configurationFile(QStringLiteral("Settings.ini")));
}

bool RemoteMiniBarWindow::readTheme(const QString &settingsPath)
{
    QSettings settings(settingsPath, QSettings::IniFormat);
    const QString theme = settings.value(QStringLiteral("APP/Theme"), QStringLiteral("Light")).toString();
    return theme.compare(QLatin1String("Dark"), Qt::CaseInsensitive) != 0;
}

QString RemoteMiniBarWindow::loadApplicationStyleSheet(bool light)
{
    const QString name = light ? QStringLiteral("theme_light.css") : QStringLiteral("theme.css");
    QString sheet = readTextFile(configurationFile(name));
    if (QLatin1String(brand) != QLatin1String("official")) {
        const QString branded = readTextFile(configurationFile(QStringLiteral("branding/%1/%2").arg(QLatin1String(brand), name)));
        if (!branded.isEmpty())
            sheet += QLatin1Char('\n') + branded;
    }
    return sheet;
}

QString RemoteMiniBarWindow::windowStyleSheet(bool light)
{
    const QStringList c = light ? QStringList{QStringLiteral("#e2ddd7"), QStringLiteral("#bab4af"),
                                              QStringLiteral("#dad1ca"), QStringLiteral("rgba(99,172,246,100)"),
                                              QStringLiteral("#63ACF6"), QStringLiteral("#63ACF6"),
                                              QStringLiteral("#3c2a22"), QStringLiteral("#3c2a22"),
                                              QStringLiteral("#3c2a22"), QStringLiteral("#cfc7c0")}
                                : QStringList{QStringLiteral("#1f2329"), QStringLiteral("#4a5563"),
                                              QStringLiteral("#252e35"), QStringLiteral("#445169"),
                                              QStringLiteral("#00CE01"), QStringLiteral("#2f536c"),
                                              QStringLiteral("#ffffff"), QStringLiteral("#aec4d0"),
                                              QStringLiteral("#054604"), QStringLiteral("#20252b")};
    const QString info = QStringLiteral("LabelButton#miniBarInfoButton");
    const QString readout = QStringLiteral("LabelButton#miniBarReadoutButton");
    QString main;
    main += QStringLiteral("QWidget#miniBarWindow { background-color: %1; border: 1px solid %2; border-radius: 0px; }")
                .arg(c[0], c[1]);
    main += QStringLiteral("QWidget#miniBarCollapsedPage, QWidget#miniBarExpandedPage { background-color: %1; }").arg(c[0]);
    for (const QString &button : {info, readout}) {
        main += QStringLiteral("%1 { background-color: %2; border: none; border-top: 2px solid %3;"
                               " border-bottom: 2px solid %3; border-radius: 0px; padding: 0px; margin: 0px; }"
                               "%1:hover { background-color: %2; }"
                               "%1:pressed { background-color: %4; }")
                    .arg(button, c[2], c[0], c[3]);
        main += QStringLiteral("%1 QLabel#textLabel { color: %2; background: transparent; font-size: 16px; font-weight: 600; }"
                               "%1 QLabel#valueLabel { color: %3; background: transparent; font-size: 14px; font-weight: 600; }")
                    .arg(button, c[6], c[7]);
    }
    main += QStringLiteral("%1:checked { background-color: %2; }").arg(info, c[4]);
    main += QStringLiteral("%1:checked { background-color: %2; }").arg(readout, c[5]);
    main += QStringLiteral("%1 QLabel#valueLabel[parentChecked=\"true\"] { color: %2; }").arg(info, c[8]);
    main += QStringLiteral("%1 QLabel#valueLabel[parentChecked=\"true\"] { color: %2; }").arg(readout, c[7]);
    for (const QString &name : {QStringLiteral("miniBarToggleButton"), QStringLiteral("miniBarCommandButton")}) {
        const bool toggle = name == QLatin1String("miniBarToggleButton");
        // Exactly 28 or 60 px high with the two borders (the rule's height is the content's).
        main += QStringLiteral("QPushButton#%1 { color: %2; background-color: %3; border: none; border-top: 2px solid %4;"
                               " border-bottom: 2px solid %4; border-radius: 0px; padding: 0px; min-height: %5px;"
                               " max-height: %5px; %6}"
                               "QPushButton#%1:pressed { background-color: %7; }")
                    .arg(name, c[6], c[2], c[0], QString::number(toggle ? 24 : 56),
                         toggle ? QString() : QStringLiteral("font-size: 15px; font-weight: 600; "), c[3]);
    }

    // A switch's mark as the main window's tile shows it (not answered, not known, nothing
    // plays): dashed edges, its text in a colour that reads on the tile checked or not.
    const QStringList mark = light ? QStringList{QStringLiteral("#c77800"), QStringLiteral("#5c3600"),
                                                 QStringLiteral("#3d2300")}
                                   : QStringList{QStringLiteral("#f0a020"), QStringLiteral("#f5b040"),
                                                 QStringLiteral("#3d2a00")};
    for (const char *reading : {"pending", "unknown", "stopped"}) {
        const QString marked = QStringLiteral("%1[switchReading=\"%2\"]").arg(info, QLatin1String(reading));
        main += QStringLiteral("%1 { border-top: 2px dashed %2; border-bottom: 2px dashed %2; }"
                               "%1 QLabel#valueLabel { color: %3; }"
                               "%1 QLabel#valueLabel[parentChecked=\"true\"] { color: %4; }")
                    .arg(marked, mark[0], mark[1], mark[2]);
    }

    QString disabled;
    for (const QString &button : {info, readout})
        disabled += QStringLiteral("%1:disabled { background-color: %2; }"
                                   "%1:disabled QLabel#textLabel { color: %3; }"
                                   "%1:disabled QLabel#valueLabel { color: %4; }")
                        .arg(button, c[9], c[6], c[7]);
    disabled += QStringLiteral("%1:disabled QLabel#valueLabel[parentChecked=\"true\"] { color: %2; }").arg(info, c[8]);
    disabled += QStringLiteral("%1:disabled QLabel#valueLabel[parentChecked=\"true\"] { color: %2; }").arg(readout, c[7]);

    return main + disabled + modMenuStyleSheet(light);
}

QString RemoteMiniBarWindow::modMenuStyleSheet(bool light)
{
    const QStringList menu = light ? QStringList{QStringLiteral("#dad1ca"), QStringLiteral("#3e322c"),
                                                 QStringLiteral("#e5ded9"), QStringLiteral("#505050")}
                                   : QStringList{QStringLiteral("#252e35"), QStringLiteral("#ffffff"),
                                                 QStringLiteral("#1a2126"), QStringLiteral("#AFAFAF")};
    return QStringLiteral("QMenu#miniBarModMenu { background-color: %1; border: none; }"
                       "QMenu#miniBarModMenu::item { color: %2; background: transparent; font-size: 16pt;"
                       " padding-left: 15px; padding-right: 50px; min-height: 40px; min-width: 140px; }"
                       "QMenu#miniBarModMenu::item:selected { background-color: %3; }"
                       "QMenu#miniBarModMenu::item:disabled { color: %4; }")
            .arg(menu[0], menu[1], menu[2], menu[3]);
}

ExternallyCheckedLabelButton *RemoteMiniBarWindow::makeInfoButton(const QString &title, const QString &value,
                                                                  const QString &objectName)
{
    auto *button = new ExternallyCheckedLabelButton(this);
    button->setObjectName(objectName.isEmpty() ? QStringLiteral("miniBarInfoButton") : objectName);
    button->setFixedSize(buttonWidth(), 60);
    button->setCursor(Qt::PointingHandCursor);
    button->setText(title);
    button->setLabelText(value);
    button->setTextAlignment(Qt::AlignCenter);
    button->setLabelAlignment(Qt::AlignCenter);
    button->setCheckable(true);
    return button;
}

int RemoteMiniBarWindow::buttonWidth() const
{
    // The value line's font of the style sheet; the widest digits in the longest
    // texts a frequency (to the hertz) and a level take.
    QFont font = this->font();
    font.setPixelSize(14);
    font.setWeight(QFont::DemiBold);
    const QFontMetrics metrics(font);
    int widest = 0;
    for (const char *longest : {"8.888888888 GHz", "-888.88 dBuV"})
        widest = std::max(widest, metrics.horizontalAdvance(QLatin1String(longest)));
    // The info button's margins of 12 on either side, and a little air.
    return std::max(118, widest + 28);
}

QPushButton *RemoteMiniBarWindow::makePushButton(const QString &text, const QString &objectName)
{
    auto *button = new QPushButton(text, this);
    button->setObjectName(objectName);
    button->setFlat(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::PointingHandCursor);
    button->setFixedSize(buttonWidth(), objectName == QLatin1String("miniBarToggleButton") ? 28 : 60);
    return button;
}

void RemoteMiniBarWindow::buildPages()
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(8, 8, 8, 8);
    outer->setSpacing(0);
    m_stack = new QStackedLayout;
    outer->addLayout(m_stack);

    auto makePage = [this](const QString &name) {
        auto *page = new QWidget(this);
        page->setObjectName(name);
        page->setAttribute(Qt::WA_StyledBackground);
        auto *layout = new QVBoxLayout(page);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        m_stack->addWidget(page);
        return page;
    };
    const QString readout = QStringLiteral("miniBarReadoutButton");

    m_collapsedPage = makePage(QStringLiteral("miniBarCollapsedPage"));
    m_rfCollapsed = makeInfoButton(tr("RF"), tr("OFF"));
    m_frequencyCollapsed = makeInfoButton(tr("Frequency"), QStringLiteral("--"), readout);
    m_levelCollapsed = makeInfoButton(tr("Level"), QStringLiteral("--"), readout);
    m_expandButton = makePushButton(QString(), QStringLiteral("miniBarToggleButton"));
    for (QWidget *widget : std::initializer_list<QWidget *>{m_rfCollapsed, m_frequencyCollapsed, m_levelCollapsed, m_expandButton})
        m_collapsedPage->layout()->addWidget(widget);

    m_expandedPage = makePage(QStringLiteral("miniBarExpandedPage"));
    m_rfExpanded = makeInfoButton(tr("RF"), tr("OFF"));
    m_frequencyExpanded = makeInfoButton(tr("Frequency"), QStringLiteral("--"), readout);
    m_levelExpanded = makeInfoButton(tr("Level"), QStringLiteral("--"), readout);
    m_sweepButton = makeInfoButton(tr("Fre/Pwr"), tr("Sweep"));
    m_modButton = makeInfoButton(tr("MOD"), tr("OFF"));
    m_restoreButton = makePushButton(tr("Restore"), QStringLiteral("miniBarCommandButton"));
    m_collapseButton = makePushButton(QString(), QStringLiteral("miniBarToggleButton"));
    for (QWidget *widget : std::initializer_list<QWidget *>{m_rfExpanded, m_frequencyExpanded, m_levelExpanded, m_sweepButton,
                                                            m_modButton, m_restoreButton, m_collapseButton})
        m_expandedPage->layout()->addWidget(widget);
    setButtonEnabled(m_sweepButton, false);
    setButtonEnabled(m_modButton, false);
    setArrowIcons();
    m_stack->setCurrentWidget(m_collapsedPage);

    connect(m_expandButton, &QPushButton::clicked, this, [this] { setMode(Expanded); });
    connect(m_collapseButton, &QPushButton::clicked, this, [this] {
        closeSweepPopup();
        closeModPopup();
        setMode(Collapsed);
    });
    connect(m_restoreButton, &QPushButton::clicked, this, &RemoteMiniBarWindow::restoreRequested);
    for (LabelButton *rf : {m_rfCollapsed, m_rfExpanded})
        connect(rf, &QAbstractButton::clicked, this, &RemoteMiniBarWindow::onRfClicked);
    for (LabelButton *frequency : {m_frequencyCollapsed, m_frequencyExpanded})
        connect(frequency, &QAbstractButton::clicked, this, [this, frequency] { startCenterEdit(frequency); });
    for (LabelButton *level : {m_levelCollapsed, m_levelExpanded})
        connect(level, &QAbstractButton::clicked, this, [this, level] { startLevelEdit(level); });
    connect(m_sweepButton, &QAbstractButton::clicked, this, &RemoteMiniBarWindow::onSweepClicked);
    connect(m_modButton, &QAbstractButton::clicked, this, &RemoteMiniBarWindow::onModClicked);

    auto pageSize = [](QWidget *page) {
        return page->sizeHint().expandedTo(page->minimumSizeHint()) + QSize(16, 16);
    };
    m_collapsedSize = pageSize(m_collapsedPage);
    m_expandedSize = pageSize(m_expandedPage);
}

void RemoteMiniBarWindow::setArrowIcons()
{
    const QPixmap arrow(m_light ? QStringLiteral(":/arrow_expand_light") : QStringLiteral(":/arrow_expand_dark"));
    if (arrow.isNull())
        return;
    m_expandButton->setIcon(QIcon(arrow));
    m_collapseButton->setIcon(QIcon(arrow.transformed(QTransform().rotate(180), Qt::SmoothTransformation)));
    m_expandButton->setIconSize(QSize(16, 16));
    m_collapseButton->setIconSize(QSize(16, 16));
}

void RemoteMiniBarWindow::repolishAll()
{
    const QList<QWidget *> widgets = findChildren<QWidget *>();
    for (QWidget *widget : QList<QWidget *>{this} + widgets) {
        widget->style()->unpolish(widget);
        widget->style()->polish(widget);
        widget->update();
    }
}

void RemoteMiniBarWindow::syncParentChecked(QAbstractButton *button)
{
    auto *labelButton = qobject_cast<LabelButton *>(button);
    if (!labelButton)
        return;
    const bool checked = button->isChecked();
    for (QLabel *label : {labelButton->textLabel(), labelButton->valueLabel()}) {
        label->setProperty("parentChecked", checked);
        label->style()->unpolish(label);
        label->style()->polish(label);
    }
    button->style()->unpolish(button);
    button->style()->polish(button);
    button->update();
}

void RemoteMiniBarWindow::setButtonChecked(QAbstractButton *button, bool checked)
{
    if (button->isChecked() == checked)
        return;
    button->setChecked(checked);
    syncParentChecked(button);
}

void RemoteMiniBarWindow::setButtonEnabled(QAbstractButton *button, bool enabled)
{
    if (button->isEnabled() == enabled)
        return;
    button->setEnabled(enabled);
    syncParentChecked(button);
}

void RemoteMiniBarWindow::setButtonValue(LabelButton *button, const QString &text)
{
    if (button->labelText() != text)
        button->setLabelText(text);
}

void RemoteMiniBarWindow::showSwitch(LabelButton *button, bool set, const QString &reading,
                                     const QString &overrideText)
{
    namespace Reading = MinibarHelperProtocol::SwitchReading;
    const bool marked = reading == Reading::Pending || reading == Reading::Unknown || reading == Reading::Stopped;
    const QString mark = marked ? reading : QString();
    QString text = reading == Reading::Pending   ? tr("PENDING")
                   : reading == Reading::Unknown ? tr("UNKNOWN")
                   : reading.isEmpty()           ? (set ? tr("ON") : tr("OFF"))
                                                 : (reading == Reading::Off ? tr("OFF") : tr("ON"));
    if (!overrideText.isEmpty())
        text = overrideText;
    setButtonValue(button, text);
    const bool restyle = button->property("switchReading").toString() != mark;
    button->setProperty("switchReading", mark);
    if (button->isChecked() != set)
        setButtonChecked(button, set);
    else if (restyle)
        syncParentChecked(button);
}

void RemoteMiniBarWindow::setButtonTitle(LabelButton *button, const QString &text)
{
    if (button->text() != text)
        button->setText(text);
}

void RemoteMiniBarWindow::setMode(MiniBarMode target)
{
    if (target != Expanded) {
        if (m_sweepPopupOpen)
            closeSweepPopup();
        if (m_modPopupOpen)
            closeModPopup();
    }
    if (target == m_mode) {
        if (m_mode != Hidden)
            reposition();
        return;
    }
    if (m_mode == Collapsed || m_mode == Expanded) {
        if (isVisible())
            m_anchor = clampTopLeftToScreen(frameGeometry().topLeft());
        m_restoreMode = m_mode;
    }
    m_mode = target;
    switch (target) {
    case Collapsed:
        m_stack->setCurrentWidget(m_collapsedPage);
        reposition();
        setWindowOpacity(collapsedOpacity);
        show();
        raise();
        break;
    case Expanded:
        m_stack->setCurrentWidget(m_expandedPage);
        reposition();
        setWindowOpacity(1.0);
        show();
        raise();
        activateWindow();
        break;
    case Hidden:
        hide();
        break;
    }
}

void RemoteMiniBarWindow::showMiniBar()
{
    setMode(m_restoreMode == Expanded ? Expanded : Collapsed);
}

void RemoteMiniBarWindow::hideMiniBar()
{
    if (m_modMenu)
        m_modMenu->hide();
    closeSweepPopup();
    closeModPopup();
    if (isVisible()) {
        m_anchor = clampTopLeftToScreen(frameGeometry().topLeft());
        if (m_mode != Hidden)
            m_restoreMode = m_mode;
        m_mode = Hidden;
        hide();
    }
}

void RemoteMiniBarWindow::prepareForExit()
{
    m_exiting = true;
    if (m_modMenu)
        m_modMenu->hide();
    closeSweepPopup();
    closeModPopup();
}

QRect RemoteMiniBarWindow::fallbackGeometry() const
{
    if (const QScreen *own = screen())
        return own->availableGeometry();
    if (const QScreen *primary = QGuiApplication::primaryScreen())
        return primary->availableGeometry();
    return QRect(0, 0, 1280, 800);
}

QRect RemoteMiniBarWindow::availableGeometryAt(const QPoint &point) const
{
    const QScreen *found = nullptr;
    if (point != QPoint(-1, -1))
        found = QGuiApplication::screenAt(point);
    else if (isVisible())
        found = QGuiApplication::screenAt(frameGeometry().center());
    return found ? found->availableGeometry() : fallbackGeometry();
}

QPoint RemoteMiniBarWindow::clampTopLeftToScreen(const QPoint &point) const
{
    const QRect a = availableGeometryAt(point);
    const int x = qMax(a.left(), qMin(point.x(), qMax(a.left(), a.right() + 1 - m_collapsedSize.width())));
    const int y = qMax(a.top(), qMin(point.y(), qMax(a.top(), a.bottom() + 1 - m_collapsedSize.height())));
    return QPoint(x, y);
}

QRect RemoteMiniBarWindow::clampRectToScreen(const QRect &rect) const
{
    const QRect a = availableGeometryAt(rect.topRight());
    QRect r = rect;
    if (r.left() < a.left())
        r.moveLeft(a.left());
    if (r.top() < a.top())
        r.moveTop(a.top());
    if (r.right() > a.right())
        r.moveRight(a.right());
    if (r.bottom() > a.bottom())
        r.moveBottom(a.bottom());
    return r;
}

void RemoteMiniBarWindow::reposition()
{
    if (m_mode == Hidden)
        return;
    if (m_anchor == QPoint(-1, -1)) {
        const QScreen *origin = QGuiApplication::screenAt(QPoint(0, 0));
        const QRect a = origin ? origin->availableGeometry() : fallbackGeometry();
        m_anchor = QPoint(a.right() - m_collapsedSize.width() - 24, a.top() + 96);
    }
    m_anchor = clampTopLeftToScreen(m_anchor);
    if (m_mode == Collapsed) {
        setFixedSize(m_collapsedSize);
        setGeometry(QRect(m_anchor, m_collapsedSize));
        return;
    }
    const QRect rect = clampRectToScreen(QRect(m_anchor, m_expandedSize));
    setFixedSize(rect.size());
    setGeometry(rect);
}

void RemoteMiniBarWindow::setAnchorFromTopRight(const QPoint &topRight)
{
    if (topRight == QPoint(-1, -1) || !m_collapsedSize.isValid() || m_collapsedSize.isEmpty())
        return;
    m_anchor = QPoint(topRight.x() - m_collapsedSize.width() + 1, topRight.y());
    if (isVisible())
        reposition();
}

void RemoteMiniBarWindow::enterEvent(QEvent *event)
{
    if (m_mode == Collapsed)
        setWindowOpacity(1.0);
    QWidget::enterEvent(event);
}

void RemoteMiniBarWindow::leaveEvent(QEvent *event)
{
    if (m_mode == Collapsed)
        setWindowOpacity(collapsedOpacity);
    QWidget::leaveEvent(event);
}

void RemoteMiniBarWindow::closeEvent(QCloseEvent *event)
{
    if (m_exiting) {
        event->accept();
        return;
    }
    // Only Core ends the helper: any other close asks for the main window back.
    event->ignore();
    emit restoreRequested();
}

bool RemoteMiniBarWindow::dragFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease)
        return false;
    auto *widget = qobject_cast<QWidget *>(watched);
    if (!widget || (widget != this && !isAncestorOf(widget)))
        return false;
    switch (type) {
    case QEvent::MouseButtonPress: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton) {
            m_dragPressed = true;
            m_dragging = false;
            m_pressGlobalPos = mouse->globalPos();
            m_pressWindowPos = frameGeometry().topLeft();
            m_pressTarget = qobject_cast<QAbstractButton *>(widget);
        }
        return false;
    }
    case QEvent::MouseMove: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (!m_dragPressed || !(mouse->buttons() & Qt::LeftButton))
            return false;
        const QPoint delta = mouse->globalPos() - m_pressGlobalPos;
        if (!m_dragging && delta.manhattanLength() < QApplication::startDragDistance())
            return false;
        if (!m_dragging && m_pressTarget) {
            // The pressed button gets no release: it must not stay down.
            m_pressTarget->setDown(false);
        }
        m_dragging = true;
        move(m_pressWindowPos + delta);
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton)
            return false;
        const bool wasDragging = m_dragging;
        m_dragPressed = false;
        m_dragging = false;
        m_pressTarget = nullptr;
        if (!wasDragging)
            return false;
        m_anchor = clampTopLeftToScreen(frameGeometry().topLeft());
        reposition();
        return true;
    }
    default:
        return false;
    }
}

bool RemoteMiniBarWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (outsideInputFilter(watched, event) || escapeFilter(watched, event))
        return true;
    if (dragFilter(watched, event))
        return true;
    return QWidget::eventFilter(watched, event);
}

/*
 * Runs a frameless dialog with its own title bar, a content area and a row of confirm buttons.
 * start() clears the last clicked button and stores the completion before the dialog is shown. A
 * click stores its button and calls accept() or reject(); finished() then leads to onFinished(),
 * which hands the button to the completion. Separately, an event filter on the parent's window can
 * hide and restore the dialog along with it.
 */
#include "dialog.h"

#include "thememanager.h"

#include <QEvent>
#include <QVariant>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace Controls {

namespace {

// The button starts hidden until TitleBar::setButtons() shows it, and takes no focus, so Tab
// passes it by.
QToolButton *makeWindowButton(const QString &name, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(name);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setIconSize(QSize(18, 18));
    button->setFixedSize(30, 30);
    button->hide();
    return button;
}

// Decides both how a click finishes the dialog and which button may become the default. Apply,
// Reset and RestoreDefaults accept and so close it as well; Cancel, Close, No, Discard, Abort and
// Help fall to reject.
bool isAcceptRole(QDialogButtonBox::StandardButton button)
{
    switch (button) {
    case QDialogButtonBox::Ok:
    case QDialogButtonBox::Save:
    case QDialogButtonBox::SaveAll:
    case QDialogButtonBox::Open:
    case QDialogButtonBox::Yes:
    case QDialogButtonBox::YesToAll:
    case QDialogButtonBox::Retry:
    case QDialogButtonBox::Apply:
    case QDialogButtonBox::Reset:
    case QDialogButtonBox::RestoreDefaults:
    case QDialogButtonBox::Ignore:
        return true;
    default:
        return false;
    }
}

} // namespace

TitleBar::TitleBar(QWidget *parent)
    : QWidget(parent)
    , m_title(new QLabel(this))
    , m_minimize(makeWindowButton(QStringLiteral("minimizeButton"), this))
    , m_maximize(makeWindowButton(QStringLiteral("maximizeButton"), this))
    , m_close(makeWindowButton(QStringLiteral("closeButton"), this))
{
    setObjectName(QStringLiteral("dialogTitleBar"));
    setFixedHeight(40);
    m_title->setObjectName(QStringLiteral("titleLabel"));
    QFont font = m_title->font();
    font.setPointSizeF(font.pointSizeF() * 1.1);
    font.setWeight(QFont::DemiBold);
    m_title->setFont(font);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 0, 6, 0);
    layout->setSpacing(2);
    layout->addWidget(m_title, 1);
    layout->addWidget(m_minimize);
    layout->addWidget(m_maximize);
    layout->addWidget(m_close);
    m_minimize->setText(QStringLiteral("_"));
    m_maximize->setText(QStringLiteral("[]"));
    connect(m_minimize, &QToolButton::clicked, this, &TitleBar::minimizeClicked);
    connect(m_maximize, &QToolButton::clicked, this, &TitleBar::maximizeClicked);
    connect(m_close, &QToolButton::clicked, this, &TitleBar::closeClicked);
    connect(ThemeManager::instance(), &ThemeManager::themeChanged, this, &TitleBar::applyTheme);
    applyTheme();
}

void TitleBar::setTitle(const QString &title)
{
    m_title->setText(title);
}

QString TitleBar::title() const
{
    return m_title->text();
}

void TitleBar::setButtons(int buttons)
{
    // A mask of Button values: 5 shows Minimize and Close and hides Maximize.
    m_buttons = buttons;
    m_minimize->setVisible(buttons & Minimize);
    m_maximize->setVisible(buttons & Maximize);
    m_close->setVisible(buttons & Close);
}

QToolButton *TitleBar::button(Button button) const
{
    switch (button) {
    case Minimize:
        return m_minimize;
    case Maximize:
        return m_maximize;
    case Close:
        return m_close;
    default:
        return nullptr;
    }
}

void TitleBar::applyTheme()
{
    const ThemeManager *theme = ThemeManager::instance();
    m_close->setIcon(QIcon(theme->getIconPath(ThemeManager::CloseIcon)));
    QPalette palette = m_title->palette();
    palette.setColor(QPalette::WindowText, theme->textColor());
    m_title->setPalette(palette);
    const QString sheet = QStringLiteral("QToolButton { color: %1; border: none; border-radius: 4px; }"
                                         "QToolButton:hover { background-color: %2; }")
                              .arg(theme->textColor().name(), theme->buttonHoverColor().name());
    for (QToolButton *button : {m_minimize, m_maximize, m_close})
        button->setStyleSheet(sheet);
}

Dialog::Dialog(QWidget *parent, const QString &title, int titleButtons, QDialogButtonBox::StandardButtons buttons)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
    , m_titleBar(new TitleBar(this))
    , m_content(new QWidget(this))
    , m_buttonRow(new QWidget(this))
    , m_buttonLayout(new QHBoxLayout(m_buttonRow))
{
    auto *layout = new QVBoxLayout(this);
    // The one-pixel margin keeps the children off the frame that paintEvent() draws.
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);
    layout->addWidget(m_titleBar);
    layout->addWidget(m_content, 1);
    layout->addWidget(m_buttonRow);
    m_buttonRow->setObjectName(QStringLiteral("dialogButtonRow"));
    m_buttonLayout->setContentsMargins(14, 8, 14, 14);
    m_buttonLayout->setSpacing(10);
    // The stretch comes first, so buttons appended later gather at the end of the row.
    m_buttonLayout->addStretch(1);
    m_buttonRow->hide();

    connect(m_titleBar, &TitleBar::closeClicked, this, &QDialog::reject);
    connect(m_titleBar, &TitleBar::minimizeClicked, this, &QWidget::showMinimized);
    connect(m_titleBar, &TitleBar::maximizeClicked, this, [this] { isMaximized() ? showNormal() : showMaximized(); });
    connect(this, &QDialog::finished, this, &Dialog::onFinished);
    connect(ThemeManager::instance(), &ThemeManager::themeChanged, this, qOverload<>(&QWidget::update));

    setTitleButtons(titleButtons);
    setTitle(title);
    setConfirmButtons(buttons);
}

Dialog::~Dialog() = default;

void Dialog::setTitle(const QString &title)
{
    setWindowTitle(title);
    m_titleBar->setTitle(title);
}

QString Dialog::title() const
{
    return m_titleBar->title();
}

void Dialog::setTitleButtons(int buttons)
{
    m_titleBar->setButtons(buttons);
}

int Dialog::titleButtons() const
{
    return m_titleBar->buttons();
}

void Dialog::setConfirmButtons(QDialogButtonBox::StandardButtons buttons, const QStringList &texts)
{
    // Deleting a button also takes it out of the layout. It happens at once, so pointers from
    // confirmButton() go stale and a confirm button's own click handler must not call this.
    qDeleteAll(m_buttons);
    m_buttons.clear();
    // Standard-button values are single bits; walk them from the lowest.
    int textIndex = 0;
    bool hasDefault = false;
    for (uint bit = QDialogButtonBox::FirstButton; bit <= QDialogButtonBox::LastButton; bit <<= 1) {
        if (!(buttons & bit))
            continue;
        const auto standard = QDialogButtonBox::StandardButton(bit);
        // The index counts requested buttons, not bits: Ok and Cancel with two texts give the
        // first to Ok and the second to Cancel.
        QString text = textIndex < texts.size() ? texts.at(textIndex) : QString();
        ++textIndex;
        if (text.isEmpty()) {
            // The platform's text for the button, as QDialogButtonBox would show it.
            QDialogButtonBox box;
            text = box.addButton(standard)->text();
        }
        auto *button = new QPushButton(text, m_buttonRow);
        button->setObjectName(QStringLiteral("confirmButton"));
        button->setProperty("id", int(standard));
        button->setMinimumSize(96, 36);
        button->setCursor(Qt::PointingHandCursor);
        // Among several accepting buttons the one with the lowest value becomes the default, such
        // as Save before Yes.
        if (isAcceptRole(standard) && !hasDefault) {
            button->setDefault(true);
            hasDefault = true;
        }
        connect(button, &QPushButton::clicked, this, [this, standard] {
            // Must precede accept() and reject(): both emit finished(), and onFinished() reads the
            // id during that call.
            m_clickedId = standard;
            if (isAcceptRole(standard))
                accept();
            else
                reject();
        });
        m_buttonLayout->addWidget(button);
        m_buttons.append(button);
    }
    m_buttonRow->setVisible(!m_buttons.isEmpty());
}

QPushButton *Dialog::confirmButton(QDialogButtonBox::StandardButton button) const
{
    for (QPushButton *candidate : m_buttons) {
        if (candidate->property("id").toInt() == int(button))
            return candidate;
    }
    return nullptr;
}

void Dialog::setHideWhenParentHidden(bool hide)
{
    // The filter is installed whether or not hiding is on; eventFilter() tests the flag.
    m_hideWithParent = hide;
    watchParentWindow();
}

void Dialog::runAsync(const Completion &completion)
{
    start(completion);
    open();
}

void Dialog::runAsShow(const Completion &completion)
{
    start(completion);
    setModal(false);
    show();
    raise();
    activateWindow();
}

void Dialog::start(const Completion &completion)
{
    // Otherwise closing by the title bar or Escape would report the button of the previous run.
    m_clickedId = QDialogButtonBox::NoButton;
    m_completion = completion;
}

void Dialog::onFinished()
{
    // The member is emptied before the call, so the completion runs once and may itself start the
    // dialog again without its new completion being wiped.
    const Completion completion = std::move(m_completion);
    m_completion = nullptr;
    if (completion)
        completion(m_clickedId);
}

bool Dialog::eventFilter(QObject *watched, QEvent *event)
{
    if (m_hideWithParent && watched == m_watchedWindow) {
        // The flag is set just for a dialog that was visible, so one already closed does not come
        // back with the window. hide() does not emit finished(), so the completion stays pending.
        if (event->type() == QEvent::Hide && isVisible()) {
            m_hiddenByParent = true;
            hide();
        } else if (event->type() == QEvent::Show && m_hiddenByParent) {
            m_hiddenByParent = false;
            show();
        }
    }
    return QDialog::eventFilter(watched, event);
}

void Dialog::showEvent(QShowEvent *event)
{
    // Once shown, by whatever means, the dialog no longer waits for its parent's window. The
    // parent may have moved to another window meanwhile, which sends this dialog no ParentChange,
    // so the watch is renewed.
    m_hiddenByParent = false;
    watchParentWindow();
    QDialog::showEvent(event);
}

void Dialog::paintEvent(QPaintEvent *)
{
    const ThemeManager *theme = ThemeManager::instance();
    QPainter painter(this);
    painter.fillRect(rect(), theme->backgroundColor());
    painter.setPen(theme->borderColor());
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    painter.drawLine(1, m_titleBar->geometry().bottom(), width() - 2, m_titleBar->geometry().bottom());
}

bool Dialog::event(QEvent *event)
{
    // Keeps the title bar in step when a caller uses setWindowTitle() directly.
    if (event->type() == QEvent::WindowTitleChange)
        m_titleBar->setTitle(windowTitle());
    else if (event->type() == QEvent::ParentChange)
        watchParentWindow();
    return QDialog::event(event);
}

void Dialog::watchParentWindow()
{
    // Moves the filter when the parent's window changes; without a parent nothing is watched.
    // m_watchedWindow is a QPointer and turns null when that window is destroyed, so the filter is
    // not removed from a dead object.
    QWidget *window = parentWidget() ? parentWidget()->window() : nullptr;
    if (window == m_watchedWindow)
        return;
    if (m_watchedWindow)
        m_watchedWindow->removeEventFilter(this);
    m_watchedWindow = window;
    if (window)
        window->installEventFilter(this);
}

} // namespace Controls

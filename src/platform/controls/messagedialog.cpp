#include "messagedialog.h"

#include "touchnumkeyboard.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QVariant>
#include <QPushButton>
#include <QScreen>
#include <QLabel>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <cstdlib>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>

#ifdef KESTRAVA_HAVE_XCB
#include <xcb/xcb.h>
#endif

namespace Controls {

namespace {

MessageDialog::Answerer &answererSlot()
{
    static MessageDialog::Answerer answerer;
    return answerer;
}

struct TypeLook
{
    const char *icon; // resource path, empty for none
    const char *title;
};

// Indexed by KV::EMsgType.
const TypeLook typeLooks[] = {
    {"", ""},
    {":/Controls/Icon/msg_success.svg", QT_TRANSLATE_NOOP("Controls::MessageDialog", "Success")},
    {":/Controls/Icon/msg_information.svg", QT_TRANSLATE_NOOP("Controls::MessageDialog", "Information")},
    {":/Controls/Icon/msg_question.svg", QT_TRANSLATE_NOOP("Controls::MessageDialog", "Question")},
    {":/Controls/Icon/msg_warning.svg", QT_TRANSLATE_NOOP("Controls::MessageDialog", "Warning")},
    {":/Controls/Icon/msg_error.svg", QT_TRANSLATE_NOOP("Controls::MessageDialog", "Error")},
};

const TypeLook &lookOf(KV::EMsgType type)
{
    const int index = int(type);
    return typeLooks[index >= 0 && index < int(std::size(typeLooks)) ? index : 0];
}

// The keypad the user is typing on, if one is open.
TouchNumKeyboard *openKeypad()
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows) {
        if (auto *keypad = qobject_cast<TouchNumKeyboard *>(window); keypad && keypad->isVisible())
            return keypad;
    }
    return nullptr;
}

// Where the X server has the window's client area; none on another platform.
std::optional<QPoint> placeOnDisplay(const QWidget *window)
{
#ifndef KESTRAVA_HAVE_XCB
    Q_UNUSED(window);
    return std::nullopt;
#else
    const QWindow *handle = window->windowHandle();
    if (QGuiApplication::platformName() != QLatin1String("xcb") || !handle || handle->devicePixelRatio() != 1.0)
        return std::nullopt;
    std::optional<QPoint> place;
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    if (!xcb_connection_has_error(connection)) {
        const auto id = xcb_window_t(window->winId());
        if (xcb_get_geometry_reply_t *geometry = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, id), nullptr)) {
            if (xcb_translate_coordinates_reply_t *origin = xcb_translate_coordinates_reply(
                    connection, xcb_translate_coordinates(connection, id, geometry->root, 0, 0), nullptr)) {
                place = QPoint(origin->dst_x, origin->dst_y);
                std::free(origin);
            }
            std::free(geometry);
        }
    }
    xcb_disconnect(connection);
    return place;
#endif
}

// Fits a shown box to its text as it stands now, where it stands.
void fitText(QDialog *box, QLabel *text)
{
    // A resize sends the toolkit's idea of the position along, and that idea can be the
    // screen's corner: read while the window manager's frame around the box still stood there.
    if (const std::optional<QPoint> place = placeOnDisplay(box); place && *place != box->geometry().topLeft())
        box->move(box->pos() + (*place - box->geometry().topLeft()));
    // The layouts still hold the old text's size until their next turn: refreshed now,
    // inside out, the box takes the height the new text's lines need at its width.
    for (QWidget *level = text->parentWidget(); level; level = level->isWindow() ? nullptr : level->parentWidget()) {
        if (QLayout *layout = level->layout()) {
            layout->invalidate();
            layout->activate();
        }
    }
    // Not adjustSize(): it stops at two thirds of the screen, which cuts a long text short.
    QSize size = box->sizeHint();
    if (box->layout() && box->layout()->hasHeightForWidth())
        size.setHeight(box->layout()->totalHeightForWidth(size.width()));
    const QRect room = box->screen() ? box->screen()->availableGeometry() : QRect();
    if (room.isValid())
        size = size.boundedTo(room.size());
    box->resize(size);
    if (room.isValid() && box->frameGeometry().bottom() > room.bottom())
        box->move(box->x(), qMax(room.top(), room.bottom() - box->frameGeometry().height() + 1));
}

} // namespace

MessageDialog::MessageDialog(QWidget *parent)
    : Dialog(parent)
    , m_icon(new QLabel(contentWidget()))
    , m_text(new QLabel(contentWidget()))
    , m_buttonBox(new QDialogButtonBox(contentWidget()))
{
    setObjectName(QStringLiteral("MessageDialog"));
    m_text->setObjectName(QStringLiteral("messageText"));
    m_text->setWordWrap(true);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_text->setMinimumWidth(280);
    m_text->setMaximumWidth(560);

    auto *content = new QHBoxLayout;
    content->setSpacing(14);
    content->addWidget(m_icon, 0, Qt::AlignTop);
    content->addWidget(m_text, 1);
    auto *layout = new QVBoxLayout(contentWidget());
    layout->setContentsMargins(20, 18, 20, 16);
    layout->setSpacing(18);
    layout->addLayout(content);
    layout->addWidget(m_buttonBox);

    // Dialog and message-box button values are the same numbers.
    connect(m_buttonBox, &QDialogButtonBox::clicked, this, [this](QAbstractButton *button) {
        answer(QMessageBox::StandardButton(m_buttonBox->standardButton(button)));
    });
}

MessageDialog::~MessageDialog() = default;

void MessageDialog::setTitle(const QString &title)
{
    m_title = title;
    setWindowTitle(m_title.isEmpty() ? tr(lookOf(m_type).title) : m_title);
}

QString MessageDialog::title() const
{
    return windowTitle();
}

QString MessageDialog::text() const
{
    return m_text->text();
}

void MessageDialog::setText(const QString &text)
{
    m_text->setText(text);
    if (isVisible())
        fitText(this, m_text);
}

void MessageDialog::showMessage(const QString &text, KV::EMsgType type, QMessageBox::StandardButtons buttons,
                                const Callback &callback)
{
    setUp(text, type, buttons);
    m_callback = callback;
    present();
}

void MessageDialog::showMessage(const QString &text, KV::EMsgType type, const QList<MessageButton> &buttons,
                                const Callback &callback)
{
    QMessageBox::StandardButtons standard = QMessageBox::NoButton;
    for (const MessageButton &button : buttons)
        standard |= button.button;
    setUp(text, type, standard);
    for (const MessageButton &button : buttons) {
        QPushButton *pushButton = m_buttonBox->button(QDialogButtonBox::StandardButton(button.button));
        if (pushButton && !button.text.isEmpty())
            pushButton->setText(button.text);
        if (button.action)
            m_actions.insert(button.button, button.action);
    }
    m_callback = callback;
    present();
}

QMessageBox::StandardButton MessageDialog::execMessage(const QString &text, KV::EMsgType type,
                                                       QMessageBox::StandardButtons buttons)
{
    setUp(text, type, buttons);
    QMessageBox::StandardButton pressed = QMessageBox::NoButton;
    m_callback = [&pressed](QMessageBox::StandardButton button) { pressed = button; };
    m_answered = false;
    if (const Answerer answerer = answererSlot()) {
        answer(answerer(*this));
        return pressed;
    }
    exec();
    m_callback = nullptr;
    return pressed;
}

void MessageDialog::present()
{
    m_answered = false;
    if (const Answerer answerer = answererSlot()) {
        QTimer::singleShot(0, this, [this, answerer] { answer(answerer(*this)); });
        return;
    }
    // Opened over a keypad, the box would take the keys of the entry being typed: it
    // waits until the keypad is done.
    if (TouchNumKeyboard *keypad = openKeypad()) {
        const auto waited = std::make_shared<bool>(false);
        const auto resume = [this, waited] {
            if (!std::exchange(*waited, true))
                present();
        };
        connect(keypad, &QDialog::finished, this, resume);
        connect(keypad, &QObject::destroyed, this, resume);
        return;
    }
    open();
}

void MessageDialog::setAnswerer(const Answerer &answerer)
{
    answererSlot() = answerer;
}

void MessageDialog::done(int result)
{
    // Closed without a button (Escape, the window's close button).
    if (!m_answered)
        answer(QMessageBox::NoButton);
    else
        Dialog::done(result);
}

void MessageDialog::setUp(const QString &text, KV::EMsgType type, QMessageBox::StandardButtons buttons)
{
    m_type = type;
    m_buttons = buttons;
    m_text->setText(text);
    m_actions.clear();
    const TypeLook &look = lookOf(type);
    if (!*look.icon) {
        m_icon->clear();
        m_icon->hide();
    } else {
        m_icon->setPixmap(QIcon(QLatin1String(look.icon)).pixmap(QSize(36, 36)));
        m_icon->show();
    }
    m_buttonBox->setStandardButtons(QDialogButtonBox::StandardButtons(int(buttons)));
    const QList<QAbstractButton *> boxButtons = m_buttonBox->buttons();
    for (QAbstractButton *button : boxButtons) {
        button->setProperty("id", int(m_buttonBox->standardButton(button)));
        button->setMinimumSize(88, 34);
    }
    setTitle(m_title);
}

void MessageDialog::answer(QMessageBox::StandardButton button)
{
    if (m_answered)
        return;
    m_answered = true;
    const Callback callback = std::move(m_callback);
    m_callback = nullptr;
    const std::function<void()> action = m_actions.value(button);
    m_actions.clear();
    // Closing first: a dialog that deletes itself on close goes only later.
    Dialog::done(button == QMessageBox::NoButton ? QDialog::Rejected : QDialog::Accepted);
    if (action)
        action();
    if (callback)
        callback(button);
}

} // namespace Controls

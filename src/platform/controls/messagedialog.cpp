#include "messagedialog.h"

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <iterator>

namespace Controls {

namespace {

MessageDialog::Answerer &answererSlot()
{
    static MessageDialog::Answerer answerer;
    return answerer;
}

struct TypeLook
{
    QStyle::StandardPixmap icon;
    const char *title;
};

// Indexed by KV::EMsgType.
const TypeLook typeLooks[] = {
    {QStyle::SP_CustomBase, ""},
    {QStyle::SP_DialogApplyButton, QT_TRANSLATE_NOOP("Controls::MessageDialog", "Success")},
    {QStyle::SP_MessageBoxInformation, QT_TRANSLATE_NOOP("Controls::MessageDialog", "Information")},
    {QStyle::SP_MessageBoxQuestion, QT_TRANSLATE_NOOP("Controls::MessageDialog", "Question")},
    {QStyle::SP_MessageBoxWarning, QT_TRANSLATE_NOOP("Controls::MessageDialog", "Warning")},
    {QStyle::SP_MessageBoxCritical, QT_TRANSLATE_NOOP("Controls::MessageDialog", "Error")},
};

const TypeLook &lookOf(KV::EMsgType type)
{
    const int index = int(type);
    return typeLooks[index >= 0 && index < int(std::size(typeLooks)) ? index : 0];
}

} // namespace

MessageDialog::MessageDialog(QWidget *parent)
    : QDialog(parent)
    , m_icon(new QLabel(this))
    , m_text(new QLabel(this))
    , m_buttonBox(new QDialogButtonBox(this))
{
    m_text->setWordWrap(true);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto *content = new QHBoxLayout;
    content->addWidget(m_icon, 0, Qt::AlignTop);
    content->addWidget(m_text, 1);
    auto *layout = new QVBoxLayout(this);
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

void MessageDialog::showMessage(const QString &text, KV::EMsgType type, QMessageBox::StandardButtons buttons,
                                const Callback &callback)
{
    setUp(text, type, buttons);
    m_callback = callback;
    m_answered = false;

    if (const Answerer answerer = answererSlot()) {
        QTimer::singleShot(0, this, [this, answerer] { answer(answerer(*this)); });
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
        QDialog::done(result);
}

void MessageDialog::setUp(const QString &text, KV::EMsgType type, QMessageBox::StandardButtons buttons)
{
    m_type = type;
    m_buttons = buttons;
    m_text->setText(text);
    const TypeLook &look = lookOf(type);
    if (look.icon == QStyle::SP_CustomBase) {
        m_icon->clear();
        m_icon->hide();
    } else {
        const int size = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
        m_icon->setPixmap(style()->standardIcon(look.icon, nullptr, this).pixmap(size, size));
        m_icon->show();
    }
    m_buttonBox->setStandardButtons(QDialogButtonBox::StandardButtons(int(buttons)));
    setTitle(m_title);
}

void MessageDialog::answer(QMessageBox::StandardButton button)
{
    if (m_answered)
        return;
    m_answered = true;
    const Callback callback = std::move(m_callback);
    m_callback = nullptr;
    // Closing first: a dialog that deletes itself on close goes only later.
    QDialog::done(button == QMessageBox::NoButton ? QDialog::Rejected : QDialog::Accepted);
    if (callback)
        callback(button);
}

} // namespace Controls

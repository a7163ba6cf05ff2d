#pragma once

#include "controls_global.h"

#include "dialog.h"

#include <QList>
#include <QMap>
#include <QMessageBox>

#include <functional>

class QDialogButtonBox;
class QLabel;

namespace KV {

// The look of a message: the icon and the title shown when none is set.
enum EMsgType {
    NoIcon = 0,
    Success = 1,
    Information = 2,
    Question = 3,
    Warning = 4,
    Error = 5,
};

} // namespace KV

namespace Controls {

// A button of a message with its own text and an action run when it is pressed.
struct MessageButton
{
    QMessageBox::StandardButton button = QMessageBox::Ok;
    QString text; // empty: the standard text
    std::function<void()> action;
};

// A message with a set of standard buttons. showMessage() does not block: the answer
// arrives through the callback, after which the dialog closes. A message that arrives
// while a keypad is open is shown when the keypad is done. execMessage() blocks.
class CONTROLS_EXPORT MessageDialog : public Dialog
{
    Q_OBJECT

public:
    using Callback = std::function<void(QMessageBox::StandardButton)>;
    // Answers a dialog in place of a person (tests); receives the dialog once it is set up.
    using Answerer = std::function<QMessageBox::StandardButton(const MessageDialog &)>;

    explicit MessageDialog(QWidget *parent = nullptr);
    ~MessageDialog() override;

    void setTitle(const QString &title);
    QString title() const;
    QString text() const;
    // Changes the text of the box as it stands (open or not), buttons and answer kept.
    void setText(const QString &text);
    KV::EMsgType messageType() const { return m_type; }
    QMessageBox::StandardButtons buttons() const { return m_buttons; }

    // Shows the text with the buttons; the callback (may be empty) receives the button
    // pressed, or QMessageBox::NoButton when the dialog is closed without one.
    void showMessage(const QString &text, KV::EMsgType type, QMessageBox::StandardButtons buttons,
                     const Callback &callback);
    // The same with buttons of their own texts; a pressed button's action runs
    // before the callback.
    void showMessage(const QString &text, KV::EMsgType type, const QList<MessageButton> &buttons,
                     const Callback &callback = {});
    // Shows the message modally and returns the button pressed (NoButton when the
    // dialog is closed without one).
    QMessageBox::StandardButton execMessage(const QString &text, KV::EMsgType type,
                                            QMessageBox::StandardButtons buttons);

    // While set, no dialog is shown: each is answered by the answerer on the next turn
    // of the event loop. An empty answerer restores real dialogs.
    static void setAnswerer(const Answerer &answerer);

protected:
    void done(int result) override;

private:
    void setUp(const QString &text, KV::EMsgType type, QMessageBox::StandardButtons buttons);
    void present();
    void answer(QMessageBox::StandardButton button);

    QLabel *m_icon = nullptr;
    QLabel *m_text = nullptr;
    QDialogButtonBox *m_buttonBox = nullptr;
    KV::EMsgType m_type = KV::NoIcon;
    QMessageBox::StandardButtons m_buttons = QMessageBox::NoButton;
    QString m_title;
    Callback m_callback;
    QMap<int, std::function<void()>> m_actions;
    bool m_answered = false;
};

} // namespace Controls

#pragma once

#include "controls_global.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QPointer>

#include <functional>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QToolButton;

namespace Controls {

// The title bar of a Dialog: the title and the window buttons it was given.
class CONTROLS_EXPORT TitleBar : public QWidget
{
    Q_OBJECT
public:
    enum Button { NoButton = 0, Minimize = 1, Maximize = 2, Close = 4 };
    Q_DECLARE_FLAGS(Buttons, Button)

    explicit TitleBar(QWidget *parent = nullptr);

    void setTitle(const QString &title);
    QString title() const;
    void setButtons(int buttons);
    int buttons() const { return m_buttons; }
    QToolButton *button(Button button) const;

signals:
    void minimizeClicked();
    void maximizeClicked();
    void closeClicked();

private:
    void applyTheme();

    QLabel *m_title;
    QToolButton *m_minimize;
    QToolButton *m_maximize;
    QToolButton *m_close;
    int m_buttons = NoButton;
};

// A frameless dialog in the application's look: a title bar, a content widget
// for the caller's form and a row of confirm buttons. Each confirm button is a
// QPushButton whose dynamic property "id" holds its standard-button value; a
// click on one finishes the dialog (accepted for an accepting role, rejected
// otherwise) and remembers the button.
class CONTROLS_EXPORT Dialog : public QDialog
{
    Q_OBJECT
public:
    // Receives the standard-button value of the confirm button that finished
    // the dialog, or QDialogButtonBox::NoButton when it finished another way.
    using Completion = std::function<void(int buttonId)>;

    explicit Dialog(QWidget *parent = nullptr, const QString &title = QString(), int titleButtons = TitleBar::Close,
                    QDialogButtonBox::StandardButtons buttons = QDialogButtonBox::NoButton);
    ~Dialog() override;

    void setTitle(const QString &title);
    QString title() const;
    void setTitleButtons(int buttons);
    int titleButtons() const;
    TitleBar *titleBar() const { return m_titleBar; }

    // Replaces the confirm buttons; texts, when given, label them in the order
    // of their standard-button values (lowest first).
    void setConfirmButtons(QDialogButtonBox::StandardButtons buttons, const QStringList &texts = {});
    QPushButton *confirmButton(QDialogButtonBox::StandardButton button) const;
    QList<QPushButton *> confirmButtons() const { return m_buttons; }
    // The confirm button that finished the dialog last, or NoButton.
    int clickedButtonId() const { return m_clickedId; }

    // The widget to build the form on.
    QWidget *contentWidget() const { return m_content; }

    // Hides the dialog while its parent's window is hidden and shows it again
    // when that window returns.
    void setHideWhenParentHidden(bool hide);
    bool hideWhenParentHidden() const { return m_hideWithParent; }

    // Shows the dialog window-modal and returns at once; the completion runs
    // once, when the dialog finishes.
    void runAsync(const Completion &completion);
    // Shows the dialog without modality; the completion runs once at its finish.
    void runAsShow(const Completion &completion = {});

    bool eventFilter(QObject *watched, QEvent *event) override;

protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;

private:
    void start(const Completion &completion);
    void onFinished();
    void watchParentWindow();

    TitleBar *m_titleBar;
    QWidget *m_content;
    QWidget *m_buttonRow;
    QHBoxLayout *m_buttonLayout;
    QList<QPushButton *> m_buttons;
    int m_clickedId = QDialogButtonBox::NoButton;
    Completion m_completion;
    bool m_hideWithParent = false;
    bool m_hiddenByParent = false;
    QPointer<QWidget> m_watchedWindow;
};

} // namespace Controls

Q_DECLARE_OPERATORS_FOR_FLAGS(Controls::TitleBar::Buttons)

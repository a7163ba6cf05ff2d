/*
 * Supplies the default behaviour of a control panel, where the switch reads as off and the setters
 * and data status handler do nothing until a derived panel overrides them. It also reports how a
 * save ended: success goes to the main window or, without one, to a popup on the panel, and
 * failure opens a message dialog.
 */
#include "panel.h"

#include "../shell/mainwindow.h"

#include <controls/messagedialog.h>
#include <controls/notificationpopup.h>

#include <QDir>

namespace Core {

Panel::Panel(QWidget *parent)
    : QWidget(parent)
{
}

bool Panel::isBtnEnabledChecked() const
{
    return false;
}

void Panel::setBtnEnabledChecked(bool) {}

void Panel::triggerBtnEnabledChecked(bool) {}

void Panel::onDataStatusChanged(int) {}

void Panel::reportSavedData(const QString &filePath, bool saved, const QString &reason)
{
    const QString path = QDir::toNativeSeparators(filePath);
    if (saved) {
        if (Internal::MainWindow *window = Internal::MainWindow::instance()) {
            window->showNotification(tr("IQ Data Saved"), path);
            return;
        }
        // A page shown on its own (no main window): the notice goes over it.
        auto *notice = findChild<Controls::NotificationPopup *>(QStringLiteral("savedDataNotice"),
                                                                Qt::FindDirectChildrenOnly);
        // The popup is found again by its object name among direct children, so repeated saves
        // reuse one notice with new text.
        if (!notice) {
            notice = new Controls::NotificationPopup(this);
            notice->setObjectName(QStringLiteral("savedDataNotice"));
        }
        notice->setTitle(tr("IQ Data Saved"));
        notice->setText(path);
        notice->popup(QPoint(12, 8));
        return;
    }
    QString text = tr("The IQ data could not be saved to %1.").arg(path);
    if (!reason.isEmpty())
        text += QLatin1Char('\n') + reason;
    auto *message = new Controls::MessageDialog(this);
    // Each failure makes its own dialog, which must delete itself on closing or it would stay
    // until the panel goes.
    message->setAttribute(Qt::WA_DeleteOnClose);
    message->setObjectName(QStringLiteral("savedDataFailure"));
    message->showMessage(text, KV::Error, QMessageBox::Close, {});
}

} // namespace Core

#pragma once

// Whether the main window, at its minimum width, shows its texts whole: the tiles' titles
// and values, the pages' labels and buttons, the title bar's buttons. The English and the
// Chinese tests both ask it.

#include <core/businesses/businessmanager.h>
#include <core/businesses/ibusiness.h>
#include <core/businesses/panel.h>
#include <core/shell/fancytabwidget.h>
#include <core/shell/mainwindow.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLabel>
#include <QScrollArea>
#include <QStatusBar>
#include <QTest>

#include <functional>

namespace WholeTexts {

// The widest line of a text as the widget draws it.
inline int textWidth(const QWidget *widget, const QString &text)
{
    int widest = 0;
    for (const QString &line : text.split(QLatin1Char('\n')))
        widest = qMax(widest, widget->fontMetrics().horizontalAdvance(line));
    return widest;
}

// Each text of the page shown, the strip and the title bar that the window cuts: drawn in
// less room than it takes, or reaching past the side of the page area or of the window.
inline QStringList textsCut(Core::Internal::MainWindow *window)
{
    QStringList cut;
    const auto *pageArea = window->findChild<QScrollArea *>(QStringLiteral("pageScrollArea"));
    const QWidget *viewport = pageArea ? pageArea->viewport() : nullptr;
    const QList<QWidget *> widgets = window->findChildren<QWidget *>();
    for (QWidget *widget : widgets) {
        if (!widget->isVisibleTo(window) || widget->window() != window || window->statusBar()->isAncestorOf(widget))
            continue;
        QString text;
        int room = 0;
        if (auto *label = qobject_cast<QLabel *>(widget)) {
            if (label->wordWrap() || label->textFormat() == Qt::RichText)
                continue;
            text = label->text();
            room = label->contentsRect().width();
        } else if (auto *button = qobject_cast<QAbstractButton *>(widget)) {
            text = button->text();
            room = button->width();
        }
        if (text.trimmed().isEmpty())
            continue;
        const QWidget *side = viewport && viewport->isAncestorOf(widget) ? viewport : window;
        const int left = widget->mapTo(window, QPoint(0, 0)).x();
        const int sideLeft = side == window ? 0 : side->mapTo(window, QPoint(0, 0)).x();
        const bool inside = left >= sideLeft && left + widget->width() <= sideLeft + side->width();
        if (room < textWidth(widget, text) || !inside)
            cut << QStringLiteral("\"%1\" (%2, %3 of %4 px%5)")
                       .arg(text, widget->objectName().isEmpty() ? QString::fromLatin1(widget->metaObject()->className())
                                                                 : widget->objectName())
                       .arg(room)
                       .arg(textWidth(widget, text))
                       .arg(inside ? QString() : QStringLiteral(", past the side"));
    }
    return cut;
}

// The window at its minimum width shows every page's texts whole: each output mode's, the
// sweep's and the settings'. The pages that fail, each with the texts it cuts.
inline QStringList pagesCutAtTheMinimumWidth(Core::Internal::MainWindow *window)
{
    using Core::Internal::MainWindow;
    const QSize before = window->size();
    window->resize(window->minimumSize().expandedTo(window->minimumSizeHint()).width(), before.height());
    QList<QPair<QString, std::function<void()>>> pages;
    const QList<Core::IBusiness *> businesses = Core::BusinessManager::registeredEntryBusinesses();
    for (Core::IBusiness *business : businesses) {
        if (business->controlPanel())
            pages.append({business->name(), [window, business] { window->businessTabs()->setCurrentBusiness(business); }});
    }
    pages.append({QStringLiteral("sweep"), [window] { window->showSweepPage(); }});
    pages.append({QStringLiteral("settings"), [window] { window->showDeviceSettingPage(); }});
    QStringList failures;
    for (const auto &[name, show] : pages) {
        show();
        // Once the page shown first is laid out, and the responsive layouts queued meanwhile.
        QStringList cut;
        if (!QTest::qWaitFor([&] { return (cut = textsCut(window)).isEmpty(); }, 5000))
            failures << QStringLiteral("%1 at %2 px: %3").arg(name).arg(window->width()).arg(cut.join(", "));
    }
    window->resize(before);
    return failures;
}

} // namespace WholeTexts

/*
 * Derives Tab navigation from where the widgets lie in the window. focusNextByPosition takes the
 * current candidates from readingOrder, finds the one holding the focus and moves to its
 * neighbour, wrapping at both ends. Nothing is kept between calls, so widgets that were moved,
 * hidden or disabled are accounted for at the next key.
 */
#include "taborder.h"

#include <QApplication>
#include <QRect>
#include <QScrollArea>
#include <QVector>
#include <QWidget>

#include <algorithm>

namespace Controls {

namespace {

struct Place
{
    QWidget *widget;
    QRect rect; // in the window's coordinates
};

bool takesTabFocus(const QWidget *widget, const QWidget *window)
{
    // Widgets inside a child dialog have another window() and drop out. One with a focus proxy is
    // skipped because setFocus on it would land on the proxy.
    return widget->window() == window && widget->isVisible() && widget->isEnabled() && !widget->focusProxy()
           && (widget->focusPolicy() & Qt::TabFocus);
}

// The widgets in reading order: a row is the run of widgets whose tops lie
// above the middle of the row's first one.
QVector<Place> readingOrder(QWidget *window)
{
    QVector<Place> places;
    const QList<QWidget *> children = window->findChildren<QWidget *>();
    for (QWidget *widget : children) {
        if (takesTabFocus(widget, window))
            places.append({widget, QRect(widget->mapTo(window, QPoint()), widget->size())});
    }
    std::stable_sort(places.begin(), places.end(), [](const Place &a, const Place &b) {
        return a.rect.top() != b.rect.top() ? a.rect.top() < b.rect.top() : a.rect.left() < b.rect.left();
    });
    auto row = places.begin();
    while (row != places.end()) {
        const int middle = row->rect.center().y();
        // With a first widget at top 10 and height 20 the middle is 19: a neighbour at top 14
        // joins the row, one at 40 starts the next.
        auto end = std::find_if(row, places.end(), [middle](const Place &p) { return p.rect.top() > middle; });
        std::stable_sort(row, end, [](const Place &a, const Place &b) { return a.rect.left() < b.rect.left(); });
        row = end;
    }
    return places;
}

} // namespace

bool focusNextByPosition(QWidget *window, bool next)
{
    if (!window)
        return false;
    const QVector<Place> places = readingOrder(window);
    if (places.isEmpty())
        return false;
    // The place holding the focus: the focus widget or the candidate it lies in.
    int current = -1;
    for (QWidget *focus = QApplication::focusWidget(); focus && current < 0 && focus != window;
         focus = focus->parentWidget()) {
        for (int i = 0; i < places.size(); ++i) {
            if (places.at(i).widget == focus)
                current = i;
        }
    }
    const int count = places.size();
    // Adding count - 1 steps back without a negative remainder: from 0 of 5, (0 + 4) % 5 is 4.
    const int target = current < 0 ? (next ? 0 : count - 1) : (current + (next ? 1 : count - 1)) % count;
    QWidget *widget = places.at(target).widget;
    widget->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    for (QWidget *parent = widget->parentWidget(); parent; parent = parent->parentWidget()) {
        if (auto *area = qobject_cast<QScrollArea *>(parent))
            area->ensureWidgetVisible(widget);
    }
    return true;
}

} // namespace Controls

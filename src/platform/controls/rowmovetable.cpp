/*
 * Turns a drop inside the table into a move of the whole current row. dropEvent() works out the
 * gap the row was dropped into, and moveRow() lifts the items out and sets them in again there.
 */
#include "rowmovetable.h"

#include <QDropEvent>

namespace Controls {

bool RowMoveTable::moveRow(QTableWidget *table, int from, int to)
{
    // Gaps `from` and `from + 1` both border the row itself, so a move to either changes nothing.
    if (!table || from < 0 || from >= table->rowCount() || to < 0 || to > table->rowCount() || to == from
        || to == from + 1)
        return false;
    QList<QTableWidgetItem *> items;
    for (int column = 0; column < table->columnCount(); ++column)
        items.append(table->takeItem(from, column));
    table->removeRow(from);
    // Removing the row shifts those below it up by one: row 1 moved before row 4 is inserted at 3.
    const int row = to > from ? to - 1 : to;
    table->insertRow(row);
    for (int column = 0; column < items.size(); ++column)
        table->setItem(row, column, items[column]);
    table->setCurrentCell(row, 0);
    return true;
}

void RowMoveTable::dropEvent(QDropEvent *event)
{
    const int from = currentRow();
    if (event->source() != this || from < 0) {
        QTableWidget::dropEvent(event);
        return;
    }
    const QModelIndex target = indexAt(event->pos());
    int to = target.isValid() ? target.row() : rowCount();
    // The lower edge of row 2 means gap 3; a drop below the rows means the end.
    if (target.isValid() && dropIndicatorPosition() == QAbstractItemView::BelowItem)
        ++to;
    // Reported as no move, since after a MoveAction the view that began the drag would clear the
    // source cells itself.
    event->setDropAction(Qt::IgnoreAction);
    event->accept();
    // Passes on the gap as counted before the move, not the row's final index.
    if (moveRow(this, from, to))
        emit rowMoved(from, to);
}

} // namespace Controls

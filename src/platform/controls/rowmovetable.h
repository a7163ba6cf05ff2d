#pragma once

#include "controls_global.h"

#include <QTableWidget>

namespace Controls {

// A table whose rows the user reorders by dragging: a drop inside it moves the
// dragged row as a whole, where the stock table would move single cells and
// leave holes behind.
class CONTROLS_EXPORT RowMoveTable : public QTableWidget
{
    Q_OBJECT
public:
    using QTableWidget::QTableWidget;

    // Moves a whole row so that it stands before row `to` (rowCount() for the end)
    // and makes it current; false when that would change nothing.
    static bool moveRow(QTableWidget *table, int from, int to);

signals:
    void rowMoved(int from, int to);

protected:
    void dropEvent(QDropEvent *event) override;
};

} // namespace Controls

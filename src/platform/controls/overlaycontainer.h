#pragma once

#include "controls_global.h"

#include <QPointer>
#include <QWidget>

#include <functional>

namespace Controls {

// A layer over the whole of its host that holds one active dialog. While it
// blocks outside input, a press outside the dialog goes no further and is
// reported to the outside-input handler.
class CONTROLS_EXPORT OverlayContainer : public QWidget
{
    Q_OBJECT
public:
    explicit OverlayContainer(QWidget *host, QWidget *dialog = nullptr);
    ~OverlayContainer() override;

    void setActiveDialog(QWidget *dialog);
    QWidget *activeDialog() const { return m_dialog; }

    void setBlocksOutsideInput(bool blocks);
    bool blocksOutsideInput() const { return m_blocks; }
    void setOutsideInputHandler(const std::function<void()> &handler);

    // Covers the host and comes to the top, ready for the dialog to show.
    void prepareForShow();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QPointer<QWidget> m_host;
    QPointer<QWidget> m_dialog;
    bool m_blocks = false;
    std::function<void()> m_outsideHandler;
};

} // namespace Controls

#pragma once

#include "controls_global.h"

#include <QAbstractButton>

// The base of the panel buttons: a rounded tile painted in the theme's colours
// for its state (normal, hovered, pressed, checked, disabled). Style sheet
// rules that match the button are drawn over it, so theme files can restyle it.
// Tab reaches it (a dashed ring marks the focus); Enter or Space clicks it.
class CONTROLS_EXPORT AbstractButton : public QAbstractButton
{
    Q_OBJECT
public:
    explicit AbstractButton(QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    // Called at construction's end by subclasses and on every theme change.
    virtual void applyTheme();
    // Repolishes the button and the labels inside it so that rules on dynamic
    // properties take effect.
    void repolishAll();
};

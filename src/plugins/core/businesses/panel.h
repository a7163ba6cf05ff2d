#pragma once

#include "../core_global.h"

#include <QWidget>

namespace Core {

// Base of every business's control panel. Derived panels keep an "Enabled" switch:
// setBtnEnabledChecked() sets it quietly, triggerBtnEnabledChecked() acts as a click.
class CORE_EXPORT Panel : public QWidget
{
    Q_OBJECT

public:
    explicit Panel(QWidget *parent = nullptr);

    virtual bool isBtnEnabledChecked() const;
    virtual void setBtnEnabledChecked(bool checked);
    virtual void triggerBtnEnabledChecked(bool checked);

    // Tells the user how "Save IQ Data" ended: a notice naming the file written, or a
    // message that it was not written, with the reason when one is known.
    void reportSavedData(const QString &filePath, bool saved, const QString &reason = QString());

public slots:
    // Enables the panel's content for a non-zero data status.
    virtual void onDataStatusChanged(int status);

signals:
    void argsChanged();
    void enabledChanged(bool enabled);
    void widgetShowed();
    void requestSaveData(const QString &filePath);
};

} // namespace Core

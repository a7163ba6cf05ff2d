#pragma once

#include "../corvane_global.h"

#include <core/businesses/panel.h>

class EnumTextButton;
class QPushButton;
class SwitchButton;

namespace Analog {

// The DSSS page: the eight settings as buttons bound to the Dsss_* properties, the
// Enabled switch and Save IQ Data. It knows nothing of the business: edits go through
// the properties, and a chosen file name leaves as requestSaveData.
class CORVANE_EXPORT DsssPanel : public Core::Panel
{
    Q_OBJECT

public:
    explicit DsssPanel(QWidget *parent = nullptr);
    ~DsssPanel() override;

    bool isBtnEnabledChecked() const override;
    void setBtnEnabledChecked(bool checked) override;
    void triggerBtnEnabledChecked(bool checked) override;

public slots:
    void onDataStatusChanged(int status) override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private slots:
    void onSaveClicked();

private:
    SwitchButton *m_enabled = nullptr;
    EnumTextButton *m_filterType = nullptr;
    QPushButton *m_record = nullptr;
};

} // namespace Analog

#pragma once

#include "../corvane_global.h"
#include "../playback/modulationpanel.h"

class EnumTextButton;
QT_BEGIN_NAMESPACE
class QPushButton;
QT_END_NAMESPACE

namespace Analog {

// The DSSS page: the eight settings as buttons bound to the Dsss_* properties, the
// Enabled switch and Save IQ Data. It knows nothing of the business: edits go through
// the properties, and a chosen file name leaves as requestSaveData.
class CORVANE_EXPORT DsssPanel : public ModulationPanel
{
    Q_OBJECT

public:
    explicit DsssPanel(QWidget *parent = nullptr);
    ~DsssPanel() override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private slots:
    void onSaveClicked();

private:
    EnumTextButton *m_filterType = nullptr;
    QPushButton *m_record = nullptr;
};

} // namespace Analog

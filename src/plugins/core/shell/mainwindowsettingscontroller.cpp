#include "mainwindowsettingscontroller.h"

#include "../businesses/businessmanager.h"
#include "../businesses/ibusiness.h"
#include "mainwindow.h"

namespace Core {
namespace Internal {

MainWindowSettingsController::MainWindowSettingsController(MainWindow *window, QObject *parent)
    : QObject(parent)
    , m_window(window)
{
}

QJsonObject MainWindowSettingsController::captureDeviceRuntimeProfile(const RuntimeProfileDeviceContext &context) const
{
    // The window shows no sweep page of its own yet; without a business list the
    // active business stands for its selection.
    IBusiness *selected = BusinessManager::hasEntryHost() ? BusinessManager::selectedEntryBusiness()
                                                          : BusinessManager::activedBusiness();
    return captureRuntimeProfile(m_window ? m_window->stepSweepPanel() : nullptr, selected,
                                 BusinessManager::currentEntryBusiness(), false, context);
}

bool MainWindowSettingsController::saveSettingsFile(const QString &savePath, QString *error)
{
    if (error)
        error->clear();
    const QJsonObject profile = captureDeviceRuntimeProfile(RuntimeProfileDeviceContext());
    if (profile.isEmpty())
        return false;
    return writeRuntimeProfileFile(savePath, profile, error);
}

bool MainWindowSettingsController::restoreDeviceRuntimeProfile(const QJsonObject &profile, bool applyGnss)
{
    if (!m_window)
        return false;
    return restoreRuntimeProfile(profile, m_window->stepSweepPanel(), loadHandlers(), applyGnss);
}

RuntimeProfileLoadHandlers MainWindowSettingsController::loadHandlers() const
{
    RuntimeProfileLoadHandlers handlers;
    handlers.activeBusiness = [] { return BusinessManager::activedBusiness(); };
    handlers.isBusinessSelectable = [](IBusiness *business) {
        return !BusinessManager::hasEntryHost() || BusinessManager::isEntryBusinessVisible(business);
    };
    handlers.setBusinessActive = [](IBusiness *business, bool active) {
        business->setActive(active);
        BusinessManager::setEntryBusinessSelected(business, active);
    };
    handlers.showBusinessPage = [](IBusiness *business) { BusinessManager::setCurrentEntryBusiness(business); };
    return handlers;
}

} // namespace Internal
} // namespace Core

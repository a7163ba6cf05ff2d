#include "brisalplugin.h"

#include "brisalbusiness.h"
#include "brisalproperties.h"

#include <core/businesses/businessmanager.h>

#include <business/iproperty.h>
#include <business/propertymanager.h>
#include <utils/fileutils.h>

BrisalPlugin::BrisalPlugin() = default;

BrisalPlugin::~BrisalPlugin()
{
    releaseBusinesses();
}

bool BrisalPlugin::initialize(const QString &, QString *)
{
    // The business looks its properties up when it is built.
    Brisal::registerProperties();
    auto *business = new BrisalBusiness;

    const QString dataFolder = Utils::FileUtils::absolutePath(QStringLiteral("../BrisalData"));
    Utils::mkdirs(dataFolder);
    business->setFilePath(dataFolder);
    if (PropertySystem::PropertyManager *manager = PropertySystem::PropertyManager::instance()) {
        if (PropertySystem::IProperty *property = manager->getProperty(QLatin1String(Brisal::PropertyNames::DataFolder)))
            property->setValue(dataFolder);
    }

    m_businesses.append(business);
    Core::BusinessManager::registerBusiness(business);
    return true;
}

bool BrisalPlugin::extensionsInitialized()
{
    return true;
}

ExtensionSystem::IPlugin::ShutdownFlag BrisalPlugin::aboutToShutdown()
{
    // Out of Core's reach before Core shuts down; freed with the plugin.
    for (Core::IBusiness *business : qAsConst(m_businesses))
        Core::BusinessManager::unregisterBusiness(business);
    return SynchronousShutdown;
}

void BrisalPlugin::releaseBusinesses()
{
    const QList<Core::IBusiness *> businesses = m_businesses;
    m_businesses.clear();
    for (Core::IBusiness *business : businesses) {
        Core::BusinessManager::unregisterBusiness(business);
        delete business;
    }
}

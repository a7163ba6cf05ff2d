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
    m_businesses.clear();
}

bool BrisalPlugin::initialize(const QString &, QString *)
{
    // The business looks its properties up when it is built.
    Brisal::registerProperties();
    auto *business = m_businesses.adopt(new BrisalBusiness);

    const QString dataFolder = Utils::FileUtils::absolutePath(QStringLiteral("../BrisalData"));
    Utils::mkdirs(dataFolder);
    business->setFilePath(dataFolder);
    if (PropertySystem::PropertyManager *manager = PropertySystem::PropertyManager::instance()) {
        if (PropertySystem::IProperty *property = manager->getProperty(QLatin1String(Brisal::PropertyNames::DataFolder)))
            property->setValue(dataFolder);
    }

    // Made at once, unlike other pages: it is the page the window opens on, and the
    // business's profile keeps where its file list stands.
    business->controlPanel();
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
    for (Core::IBusiness *business : m_businesses.businesses())
        m_businesses.unregister(business);
    return SynchronousShutdown;
}

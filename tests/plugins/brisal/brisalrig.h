// The Brisal properties and business on the start-up services, with an entry host
// in which the business can be selected.
#pragma once

#include "brisalcaps.h"
#include "coreservicesfixture.h"
#include "fakeentryhost.h"

#include <brisal/brisalbusiness.h>
#include <brisal/brisalproperties.h>

#include <business/iproperty.h>
#include <business/propertymanager.h>
#include <core/businesses/businessmanager.h>

#include <QFutureWatcherBase>
#include <QTest>

#include <memory>

namespace BrisalTest {

inline PropertySystem::IProperty *propertyNamed(const char *name)
{
    return PropertySystem::PropertyManager::instance()->getProperty(QLatin1String(name)).data();
}

inline double valueOf(const char *name)
{
    return propertyNamed(name)->value().toDouble();
}

struct BusinessRig
{
    BusinessRig()
    {
        names = Brisal::registerProperties();
        business = std::make_unique<BrisalBusiness>();
        Core::BusinessManager::registerBusiness(business.get());
        Core::BusinessManager::attachBusinessEntryHost(&host);
        host.selected = business.get();
    }
    ~BusinessRig()
    {
        Core::BusinessManager::detachBusinessEntryHost(&host);
        Core::BusinessManager::unregisterBusiness(business.get());
        business.reset();
        for (const QString &name : qAsConst(names))
            delete propertyNamed(name.toLatin1().constData());
    }

    // Waits until no load runs and every watcher is gone; true when the last load succeeded.
    bool settle()
    {
        const auto idle = [this] {
            QCoreApplication::processEvents(); // queued reload checks may start another load
            return !business->loadInProgress() && business->findChildren<QFutureWatcherBase *>().isEmpty();
        };
        return QTest::qWaitFor(idle, 5000) && business->loadError().isEmpty();
    }
    bool loadFile(const QString &path)
    {
        business->onFileSelected(path);
        return settle();
    }

    CoreTest::CoreServicesFixture core;
    CoreTest::FakeEntryHost host;
    QStringList names;
    std::unique_ptr<BrisalBusiness> business;
};

} // namespace BrisalTest

/*
 * Checks that BusinessOwner frees the businesses it adopted, whether the BusinessManager is still
 * there or already gone. QPointers show when a business is deleted, and the shared log shows which
 * of them was stopped on the way. The two tests differ in which object dies first: owner before
 * manager, then manager before owner.
 */
#include "recordingbusiness.h"

#include <core/businesses/businessmanager.h>
#include <core/businesses/businessowner.h>

#include <QLoggingCategory>
#include <QPointer>
#include <QTest>

using namespace Core;
using CoreTest::RecordingBusiness;

class TstBusinessOwner : public QObject
{
    Q_OBJECT

private slots:
    // Runs once, before the first test, and keeps warnings of all logging categories out of the
    // output.
    void initTestCase() { QLoggingCategory::setFilterRules("*.warning=false"); }

    // What a plugin does from initialize to its destruction: it adopts and registers its
    // businesses, shutdown takes some out early, and destruction stops the active one
    // and frees every business, unregistering those still registered first.
    void ownsRegistersAndFreesEveryBusiness()
    {
        BusinessManager manager;
        QStringList log;
        QPointer<RecordingBusiness> early, kept, active;
        {
            BusinessOwner owner;
            early = owner.adopt(new RecordingBusiness(QStringLiteral("Early"), &log));
            kept = owner.adopt(new RecordingBusiness(QStringLiteral("Kept"), &log));
            active = owner.adopt(new RecordingBusiness(QStringLiteral("Active"), &log));
            for (IBusiness *business : owner.businesses())
                BusinessManager::registerBusiness(business);
            QVERIFY(BusinessManager::isBusinessRegistered(early));
            QCOMPARE(owner.businesses().size(), 3);
            owner.adopt(kept.data()); // adopted once only
            QCOMPARE(owner.businesses().size(), 3);

            active->active();
            QCOMPARE(BusinessManager::activedBusiness(), active.data());

            owner.unregister(early);
            QVERIFY(!BusinessManager::isBusinessRegistered(early));
            QVERIFY(early); // still owned
            // Drops the start entry, so that the log compared below holds only what the owner's
            // destructor causes.
            log.clear();
        }
        QVERIFY(!early && !kept && !active);
        // Only the active business is stopped; Early and Kept never ran and leave no entry.
        QCOMPARE(log, QStringList{QStringLiteral("stop:Active")});
        QVERIFY(!BusinessManager::activedBusiness());
        QVERIFY(BusinessManager::getBusinessByName(QStringLiteral("Kept")) == nullptr);
    }

    void freesBusinessesAfterTheManagerIsGone()
    {
        QPointer<RecordingBusiness> business;
        BusinessOwner owner;
        {
            // The inner block ends the manager first, with the business still registered. The
            // owner's later clear() then has to free it with no manager to unregister from.
            BusinessManager manager;
            business = owner.adopt(new RecordingBusiness(QStringLiteral("Late")));
            BusinessManager::registerBusiness(business);
        }
        owner.clear();
        QVERIFY(!business);
        QVERIFY(owner.businesses().isEmpty());
    }
};

QTEST_MAIN(TstBusinessOwner)
#include "tst_businessowner.moc"

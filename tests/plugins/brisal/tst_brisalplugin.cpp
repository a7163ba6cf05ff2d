/*
 * Checks the Brisal plugin as its host meets it: the metadata in the built library, the properties
 * and business that exist after initialize(), and the way registration treats a name already in
 * use. Properties live in one PropertyManager shared by the whole process, so the tests that
 * register them delete them again at the end. A property left behind would hold its name, and the
 * next registration would pass it over and return a shorter list.
 */
#include "buildfolders.h"
#include "coreservicesfixture.h"

#include <brisal/brisalbusiness.h>
#include <brisal/brisalplugin.h>
#include <brisal/brisalproperties.h>

#include <business/iproperty.h>
#include <business/propertymanager.h>
#include <business/propertymetadata.h>
#include <business/stringproperty.h>
#include <core/businesses/businessmanager.h>
#include <utils/fileutils.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QPluginLoader>
#include <QPointer>
#include <QTest>

#include <limits>
#include <memory>

using namespace PropertySystem;

namespace {

IProperty *named(const QString &name)
{
    return PropertyManager::instance()->getProperty(name).data();
}

} // namespace

class tst_BrisalPlugin : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QLoggingCategory::setFilterRules("*.debug=false"); }

    void metadataNamesCoreAsItsDependency()
    {
        // metaData() reads the JSON built into the library without creating the plugin object, so
        // this test needs no core services.
        QPluginLoader loader(TestSupport::builtPath(QStringLiteral(KESTRAVA_TEST_PLUGIN_DIR "/libBrisal.so")));
        const QJsonObject meta = loader.metaData();
        QCOMPARE(meta.value("IID").toString(), QStringLiteral("org.quorvel.kestrava"));
        QCOMPARE(meta.value("className").toString(), QStringLiteral("BrisalPlugin"));
        const QJsonObject data = meta.value("MetaData").toObject();
        QCOMPARE(data.value("Name").toString(), QStringLiteral("Brisal"));
        QCOMPARE(data.value("Version").toString(), QStringLiteral("1.0.0"));
        QCOMPARE(data.value("Category").toString(), QStringLiteral("Utility"));
        QCOMPARE(data.value("Description").toString(), QStringLiteral("Brisal Plugin for Kestrava"));
        QCOMPARE(data.value("Dependencies").toArray(), QJsonArray({"Core"}));
    }

    void initializeRegistersPropertiesAndTheBusiness()
    {
        CoreTest::CoreServicesFixture core;
        QStringList added;
        const auto connection = connect(PropertyManager::instance(), &PropertyManager::propertyAdded, this,
                                        [&added](IProperty *property) { added << property->name(); });
        // Declared after the fixture, so it is destroyed before the core services even when a
        // check fails and returns early.
        auto plugin = std::make_unique<BrisalPlugin>();
        QVERIFY(plugin->initialize(QString(), nullptr));
        // The lambda refers to a local list while its context object, the test class, lives on
        // into the next test, so the connection has to end here.
        disconnect(connection);

        // The order counts as well as the names: the list was filled by propertyAdded as each
        // property arrived.
        QCOMPARE(added, QStringList({"Brisal_SampleRate", "Brisal_AutoScale", "Brisal_IQScale", "Brisal_SampleOffset",
                                     "Brisal_SamplesToUse", "Brisal_SamplesInFile", "Brisal_FileName", "Brisal_Period",
                                     "BrisalData"}));
        PropertyMetadata *rate = named("Brisal_SampleRate")->metadata();
        QCOMPARE(rate->unit().value(), QStringLiteral("Frequency"));
        QCOMPARE(rate->maxValue().value(), std::numeric_limits<double>::max());
        QCOMPARE(rate->step().value(), 1e6);
        QCOMPARE(named("Brisal_IQScale")->value().toDouble(), 100.0);
        QCOMPARE(named("Brisal_IQScale")->metadata()->decimals().value(), 2);
        QCOMPARE(named("Brisal_Period")->metadata()->minValue().value(), 1.0);
        QCOMPARE(named("Brisal_SamplesToUse")->metadata()->property("stepStrategy"), QVariant(QStringLiteral("125")));

        const QString dataFolder = Utils::FileUtils::absolutePath(QStringLiteral("../BrisalData"));
        QVERIFY(QFileInfo(dataFolder).isDir());
        QCOMPARE(named("BrisalData")->value().toString(), dataFolder);
        auto *business = qobject_cast<BrisalBusiness *>(Core::BusinessManager::getBusinessByName("Brisal"));
        QVERIFY(business);
        QCOMPARE(business->filePath(), dataFolder);
        QCOMPARE(plugin->businesses(), QList<Core::IBusiness *>({business}));

        // Shutdown takes it out of Core's reach; the plugin's end frees it.
        QPointer<BrisalBusiness> alive(business);
        // A QPointer turns null when its object is destroyed, which tells the two stages apart:
        // still set after aboutToShutdown(), null after the reset.
        QCOMPARE(plugin->aboutToShutdown(), ExtensionSystem::IPlugin::SynchronousShutdown);
        QVERIFY(!Core::BusinessManager::isBusinessRegistered(business));
        QVERIFY(alive);
        plugin.reset();
        QVERIFY(!alive);
        // Deleted only now, once neither the plugin nor its business is left to use them.
        for (const QString &name : qAsConst(added))
            delete named(name);
    }

    void takenNameKeepsItsProperty()
    {
        CoreTest::CoreServicesFixture core;
        auto *taken = PropertyManager::instance()->createProperty<StringProperty>(QStringLiteral("Brisal_FileName"),
                                                                                  QStringLiteral("mine"));
        const QStringList created = Brisal::registerProperties();
        // Nine names are registered when all are free, as the test above lists; with one taken,
        // eight are created and returned.
        QCOMPARE(created.size(), 8);
        QVERIFY(!created.contains("Brisal_FileName"));
        QCOMPARE(named("Brisal_FileName"), static_cast<IProperty *>(taken));
        QCOMPARE(taken->value().toString(), QStringLiteral("mine"));
        for (const QString &name : created)
            delete named(name);
        // The list of created names leaves this one out, so the loop above has not deleted it.
        delete taken;
    }
};

QTEST_MAIN(tst_BrisalPlugin)
#include "tst_brisalplugin.moc"

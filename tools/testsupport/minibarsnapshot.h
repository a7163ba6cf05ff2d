#pragma once

// A snapshot such as Core sends the minibar helper, for the running application's output
// modes, the first of them enabled. Header only, for the tools that link the
// application's libraries and the helper's.

#include <core/businesses/businessmanager.h>
#include <core/businesses/ibusiness.h>
#include <minibarprotocol/minibarrequests.h>

#include <QJsonArray>
#include <QJsonObject>

namespace TestSupport {

inline QJsonObject miniBarSnapshot()
{
    MinibarHelperProtocol::SweepSnapshot sweep;
    sweep.available = true;
    sweep.revision = 1;
    sweep.supportedPlanIds = {MinibarHelperProtocol::FScan, MinibarHelperProtocol::LScan, MinibarHelperProtocol::MScan};
    sweep.settings.enabled = true;
    // The output modes of the running application, as Core lists them: those with a
    // baseband of their own, less Playback and Streaming, which the minibar does not offer.
    QJsonArray businesses;
    const QList<Core::IBusiness *> registered = Core::BusinessManager::registeredEntryBusinesses();
    for (Core::IBusiness *business : registered) {
        const QString name = business->name().simplified();
        if (business->providerKind() == Core::BasebandProviderKind::None || name == QLatin1String("Playback")
            || name == QLatin1String("Streaming"))
            continue;
        businesses.append(QJsonObject{{"id", business->name()},
                                      {"name", business->name()},
                                      {"text", business->fullName()},
                                      {"revision", 1},
                                      {"profile", QJsonObject::fromVariantMap(business->getProfile())},
                                      {"editorKind", business->remoteEditorKind()},
                                      {"editorState", business->remoteEditorState()}});
    }
    const QString enabledId = businesses.isEmpty() ? QString() : businesses.at(0).toObject().value("id").toString();
    return QJsonObject{
        {"seq", 1},
        {"tx", QJsonObject{{"rf", true}, {"rfText", "ON"}, {"applyRevision", 1}, {"centerHz", 2.4e9},
                           {"centerText", "2.4 GHz"}, {"centerUnit", "GHz"}, {"centerStepHz", 1e6},
                           {"levelDbm", -10.0}, {"levelText", "-10 dBm"}, {"levelUnit", "dBm"}, {"levelStepDb", 1.0}}},
        {"sweep", MinibarHelperProtocol::sweepSnapshotToJson(sweep)},
        {"mod", QJsonObject{{"enabled", true}, {"enabledBusinessId", enabledId}, {"businesses", businesses}}}};
}

} // namespace TestSupport

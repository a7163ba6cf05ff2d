/*
 * Checks one JSON request from the helper and either carries it out through the RequestHandler or
 * refuses it with an error code. dispatchRequest reads the id, version and command, then passes
 * the arguments to the Dispatch method for that command. Once the id is known, every path sends
 * one success or one error under it. Each method finishes its checks before it calls an apply
 * function, and reports success only after that call returns. Snapshot queries and sweep settings
 * work without an open device; the other commands need one.
 */
#include "minibardispatch.h"

#include "minibarprotocol.h"
#include "protocol_p.h"

#include <QtGlobal>

namespace MinibarHelperProtocol {

namespace {

// Snapshot is for refusals where the helper's picture of the state may be out of date, so that it
// can catch up before it tries again.
enum class FollowUp { None, Snapshot };

// Lives for one request: it binds the id to the handler so that every answer carries the right id.
// It holds the handler by reference, so it must not outlive the dispatchRequest call.
class Dispatch
{
public:
    Dispatch(int id, RequestHandler &handler) : m_id(id), m_handler(handler) {}

    // The error goes out before the snapshot, so the helper learns that its request failed before
    // it sees the state to retry from.
    void refuse(QLatin1String code, const QString &message, FollowUp followUp = FollowUp::None) const
    {
        m_handler.sendError(m_id, code, message);
        if (followUp == FollowUp::Snapshot)
            m_handler.publishSnapshot();
    }

    void accept() const { m_handler.sendSuccess(m_id); }

    void rf(const QJsonObject &args) const
    {
        // Only a real JSON boolean passes; 1 or "true" is refused rather than converted.
        const QJsonValue enabled = args.value(Key::Enabled);
        if (!enabled.isBool())
            return refuse(ErrorCode::InvalidArg, Detail::tr("RF state request is missing a boolean enabled argument."));
        if (!m_handler.hasRfProperty())
            return refuse(ErrorCode::InternalError, Detail::tr("RF property is unavailable."));
        m_handler.applyRf(enabled.toBool());
        accept();
    }

    // Serves both the centre frequency and the power level; isLevel picks the argument key, the
    // property that must exist and the apply call.
    void numeric(const QJsonObject &args, bool isLevel) const
    {
        double value = 0.0;
        if (!readNumberField(args, isLevel ? Key::Dbm : Key::Hz, &value, nullptr))
            return refuse(ErrorCode::InvalidArg, Detail::tr("Numeric minibar request has an invalid value."));
        if (!(isLevel ? m_handler.hasLevelProperty() : m_handler.hasCenterProperty()))
            return refuse(ErrorCode::InternalError, Detail::tr("Numeric property is unavailable."));
        if (!isLevel) {
            m_handler.applyCenter(value);
            return accept();
        }
        // The unit concerns only the display, as the value arrives in dBm either way. Without the
        // argument it stays empty, which tells applyLevel to keep the current unit.
        QString unit;
        if (args.contains(Key::LevelUnit)) {
            const QJsonValue requested = args.value(Key::LevelUnit);
            if (requested.isString())
                unit = m_handler.levelUnitText(requested.toString());
            // Catches both a unit that is not a string and one the level adapter does not know;
            // either leaves the text empty.
            if (unit.isEmpty())
                return refuse(ErrorCode::InvalidArg, Detail::tr("Level display unit is invalid."));
        }
        m_handler.applyLevel(value, unit);
        accept();
    }

    void sweep(const QJsonObject &args) const
    {
        SweepChangeRequest request;
        QString error;
        if (!isRequestableSweepRequest(args, &request, &error))
            return refuse(ErrorCode::InvalidArg, Detail::tr("Invalid Sweep configuration: %1").arg(error));
        if (!m_handler.hasSweepPanel())
            return refuse(ErrorCode::InternalError, Detail::tr("The main Sweep authoring panel is unavailable."));
        // The revision must match exactly, so settings edited against an older state cannot
        // overwrite a newer one. If the helper saw revision 4 and the panel is now at 5, nothing
        // is applied and a snapshot follows.
        if (request.expectedRevision != m_handler.sweepRevision())
            return refuse(ErrorCode::Conflict,
                          Detail::tr("Sweep state changed; wait for the latest snapshot and retry."),
                          FollowUp::Snapshot);
        // This looks at the plan now configured in the panel, not at the one the request selects.
        if (!isRequestablePlan(m_handler.configuredSweepPlan()))
            return refuse(ErrorCode::NotSupported,
                          Detail::tr("The configured Sweep plan is not supported by the helper."),
                          FollowUp::Snapshot);
        // Only the step of the selected plan counts. An FScan request with stepHz 1000, stepDb 0
        // and dwellSeconds 0.01 passes; with dwellSeconds 0 it is refused.
        const SweepSettings &settings = request.settings;
        // A list sweep takes its steps and dwell times from its table.
        const bool stepsValid = settings.selectedPlanId == MScan
                || ((settings.selectedPlanId == FScan ? settings.stepHz : settings.stepDb) > 0.0
                    && settings.dwellSeconds > 0.0);
        if (!stepsValid)
            return refuse(ErrorCode::InvalidArg, Detail::tr("Sweep step and dwell values must be greater than zero."));
        m_handler.applySweep(settings);
        accept();
    }

    void mod(const QJsonObject &args) const
    {
        ModChangeRequest request;
        QString error;
        if (!parseModChangeRequest(args, &request, &error))
            return refuse(ErrorCode::InvalidArg, Detail::tr("Invalid MOD configuration: %1").arg(error));
        if (!m_handler.hasModTarget(request.businessId))
            return refuse(ErrorCode::InvalidArg, Detail::tr("The requested modulation provider is unavailable."),
                          FollowUp::Snapshot);
        // The revision guards only requests that carry an action or a profile. An expectedRevision
        // of 0 or less skips the comparison, so such a request is applied whatever the current
        // revision is.
        const bool changesEditor = !request.action.isEmpty() || request.hasProfile;
        if (changesEditor && request.expectedRevision > 0
                && m_handler.modRevision(request.businessId) != request.expectedRevision)
            return refuse(ErrorCode::Conflict, Detail::tr("MOD state changed; wait for the latest snapshot and retry."),
                          FollowUp::Snapshot);
        // applyMod may refuse without giving a reason, so a general text stands in for an empty
        // one.
        QString actionError;
        if (!m_handler.applyMod(request, &actionError))
            return refuse(ErrorCode::InvalidArg,
                          actionError.isEmpty() ? Detail::tr("The MOD editor action was rejected.") : actionError,
                          FollowUp::Snapshot);
        accept();
    }

private:
    const int m_id;
    RequestHandler &m_handler;
};

} // namespace

void dispatchRequest(const QJsonObject &request, RequestHandler &handler)
{
    int id = 0;
    // An answer needs an id to be matched to its request, so without a valid one there is only a
    // log entry and no reply.
    if (!readPositiveIntField(request, Key::Id, &id, nullptr)) {
        qWarning("Ignoring minibar helper request without a valid id");
        return;
    }
    const Dispatch dispatch(id, handler);
    // A version that wholeInt cannot read counts as 0, which never equals ProtocolVersion, so it
    // is refused like a wrong one.
    if (Detail::wholeInt(request.value(Key::Version)).value_or(0) != ProtocolVersion)
        return dispatch.refuse(ErrorCode::NotSupported, Detail::tr("Unsupported minibar helper protocol version."));

    // A missing or wrongly typed command becomes an empty string, and missing arguments an empty
    // object; the checks below then refuse them in the usual way.
    const QString cmd = request.value(Key::Cmd).toString();
    const QJsonObject args = request.value(Key::Args).toObject();
    if (cmd == Command::StatusSnapshotQuery) {
        dispatch.accept();
        return handler.publishSnapshot();
    }
    if (cmd == Command::SweepConfig)
        return dispatch.sweep(args);
    // The order matters: commands above this check work with no device open, while those below,
    // unknown ones included, get NotOpen first.
    if (!handler.hasOpenCurrentDevice())
        return dispatch.refuse(ErrorCode::NotOpen, Detail::tr("No open current device is available."),
                               FollowUp::Snapshot);
    if (cmd == Command::ModConfig)
        return dispatch.mod(args);
    if (cmd == Command::OutputState)
        return dispatch.rf(args);
    if (cmd == Command::CenterFrequency || cmd == Command::PowerLevel)
        return dispatch.numeric(args, cmd == Command::PowerLevel);
    dispatch.refuse(ErrorCode::NotSupported, Detail::tr("Unsupported minibar helper command."));
}

} // namespace MinibarHelperProtocol

#pragma once

// Core's answer to one helper request: validation in a fixed order, the error
// codes and texts, and the calls into Core that carry an accepted request out.

#include "minibarrequests.h"

#include <QJsonObject>
#include <QString>

namespace MinibarHelperProtocol {

// What Core offers the dispatcher. Success responses carry a fresh snapshot, so
// building one is left to sendSuccess.
class RequestHandler
{
public:
    virtual ~RequestHandler() = default;

    virtual void sendSuccess(int id) = 0;
    virtual void sendError(int id, const QString &code, const QString &message) = 0;
    // Pushes a snapshot event, so the helper sees state and revisions after a refusal.
    virtual void publishSnapshot() = 0;

    virtual bool hasOpenCurrentDevice() const = 0;

    virtual bool hasRfProperty() const = 0;
    virtual bool hasCenterProperty() const = 0;
    virtual bool hasLevelProperty() const = 0;
    // The level adapter's own text of a unit named without regard to case; empty when none.
    virtual QString levelUnitText(const QString &unit) const = 0;
    virtual void applyRf(bool enabled) = 0;
    virtual void applyCenter(double hz) = 0;
    // An empty unit leaves the display unit as it is.
    virtual void applyLevel(double dbm, const QString &unit) = 0;

    virtual bool hasSweepPanel() const = 0;
    virtual int sweepRevision() const = 0;
    virtual int configuredSweepPlan() const = 0;
    virtual void applySweep(const SweepSettings &settings) = 0;

    // The business exists, has a provider kind and is offered as an entry.
    virtual bool hasModTarget(const QString &businessId) const = 0;
    // Describes the business now, so a change no snapshot has shown yet counts.
    virtual int modRevision(const QString &businessId) = 0;
    // False when the business refuses the request's action; the error may stay empty.
    virtual bool applyMod(const ModChangeRequest &request, QString *actionError) = 0;
};

void dispatchRequest(const QJsonObject &request, RequestHandler &handler);

} // namespace MinibarHelperProtocol

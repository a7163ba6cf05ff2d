#include "stepsweeppanel.h"

#include "../devicemanager/devicemanager.h"
#include "../txpipeline/mscantableservice.h"
#include "sweeptype.h"

#include <business/propertymanager.h>

#include <QDebug>
#include <QPushButton>
#include <QVBoxLayout>

namespace Sweep {
namespace {

// In the order of the profile's properties.
constexpr const char *PropertyNames[] = {"StepSweep_SweepType",  "StepSweep_StartFreq", "StepSweep_StopFreq",
                                         "StepSweep_FreqStep",   "StepSweep_StartLevel", "StepSweep_StopLevel",
                                         "StepSweep_LevelStep", "StepSweep_DwellTimeAnalog"};
// The same order, as the profile's keys.
constexpr const char *ProfileKeys[] = {"SweepType", "StartFreq", "StopFreq",  "FreqStep",
                                       "StartLevel", "StopLevel", "LevelStep", "DwellTime_Analog"};
// 1 GHz to 2 GHz in 10 MHz steps, -20 dBm to -19 dBm in 1 dB steps, 1 ms dwell.
constexpr double DefaultAnalog[] = {0, 1e9, 2e9, 1e7, -20, -19, 1, 0.001};

// A list of numbers, or false when any entry is not one.
bool toNumbers(const QVariant &value, QVector<double> *numbers)
{
    const QVariantList list = value.toList();
    numbers->clear();
    numbers->reserve(list.size());
    for (const QVariant &entry : list) {
        bool ok = false;
        const double number = entry.toDouble(&ok);
        if (!ok || !qIsFinite(number))
            return false;
        numbers->append(number);
    }
    return true;
}

QVariantList toVariantList(const QVector<double> &numbers)
{
    QVariantList list;
    list.reserve(numbers.size());
    for (double number : numbers)
        list.append(number);
    return list;
}

} // namespace

StepSweepPanel::StepSweepPanel(QWidget *parent)
    : Core::Panel(parent)
    , m_enableButton(new QPushButton(tr("Sweep"), this))
{
    setObjectName(QStringLiteral("StepSweepPanel"));
    m_enableButton->setCheckable(true);
    (new QVBoxLayout(this))->addWidget(m_enableButton);
    connect(m_enableButton, &QPushButton::toggled, this, &Core::Panel::enabledChanged);
    connect(m_enableButton, &QPushButton::toggled, this, &StepSweepPanel::stateChanged);
    for (size_t i = 0; i < m_properties.size(); ++i) {
        m_properties[i] = PropertySystem::PropertyManager::instance()->getProperty(QLatin1String(PropertyNames[i]));
        // A user's edit of a running sweep asks for the plan again.
        if (m_properties[i]) {
            connect(m_properties[i].data(), &PropertySystem::IProperty::valueChanged, this,
                    &StepSweepPanel::stateChanged);
            connect(m_properties[i].data(), &PropertySystem::IProperty::editingFinished, this, [this] {
                if (isBtnEnabledChecked())
                    emit argsChanged();
            });
        }
    }
}

StepSweepPanel::~StepSweepPanel() = default;

QSharedPointer<StepSweepAnalogProfile> StepSweepPanel::getProfile() const
{
    auto value = [this](size_t i) { return m_properties[i] ? m_properties[i]->value().toDouble() : 0.0; };
    auto profile = QSharedPointer<StepSweepAnalogProfile>::create();
    profile->SweepType = m_properties[0] ? m_properties[0]->value().toInt() : 0;
    profile->StartFreq = value(1);
    profile->StopFreq = value(2);
    profile->FreqStep = value(3);
    profile->StartLevel = value(4);
    profile->StopLevel = value(5);
    profile->LevelStep = value(6);
    profile->DwellTime_Analog = value(7);
    return profile;
}

Core::CarrierPlanKind StepSweepPanel::carrierPlanKind() const
{
    switch (m_properties[0] ? m_properties[0]->value().toInt() : Freq) {
    case Power:
        return Core::CarrierPlanKind::LScan;
    case List:
        return Core::CarrierPlanKind::MScan;
    default:
        return Core::CarrierPlanKind::FScan;
    }
}

bool StepSweepPanel::fillCarrierPlanContext(Core::TxCarrierPlanContext *carrier) const
{
    if (!carrier)
        return false;
    *carrier = Core::TxCarrierPlanContext();
    carrier->kind = carrierPlanKind();
    if (carrier->kind == Core::CarrierPlanKind::MScan) {
        const Core::Internal::MScanTableService *mscan = Core::Internal::MScanTableService::instance();
        return mscan && mscan->fillSubmittedCarrier(carrier);
    }
    // Both trios travel whatever the kind; the executor reads the one it needs.
    const QSharedPointer<StepSweepAnalogProfile> p = getProfile();
    carrier->startFrequency = p->StartFreq;
    carrier->stopFrequency = p->StopFreq;
    carrier->frequencyStep = p->FreqStep;
    carrier->startLevel = p->StartLevel;
    carrier->stopLevel = p->StopLevel;
    carrier->levelStep = p->LevelStep;
    carrier->dwellTime = p->DwellTime_Analog;
    return true;
}

bool StepSweepPanel::supportsListMode() const
{
    const Core::CurrentDeviceCapabilitySnapshot current = Core::DeviceManager::currentDeviceCapabilities();
    return !(current.open && current.capabilities.valid && !current.capabilities.carrier.supportsListMode);
}

QMap<QString, QVariant> StepSweepPanel::analogProfileMap() const
{
    QMap<QString, QVariant> map;
    for (size_t i = 0; i < m_properties.size(); ++i) {
        const QString key = QLatin1String(ProfileKeys[i]);
        if (!m_properties[i])
            map.insert(key, i == 0 ? QVariant(0) : QVariant(DefaultAnalog[i]));
        else if (i == 0)
            map.insert(key, m_properties[i]->value().toInt());
        else
            map.insert(key, m_properties[i]->value().toDouble());
    }
    return map;
}

QMap<QString, QVariant> StepSweepPanel::listModeProfileMap() const
{
    const Core::Internal::MScanTableService *mscan = Core::Internal::MScanTableService::instance();
    const Core::MScanDraftSnapshot draft = mscan ? mscan->draft() : Core::MScanDraftSnapshot();
    return {{QStringLiteral("DwellTimeMode"), int(draft.dwellMode)},
            {QStringLiteral("GlobalDwellTime"), draft.globalDwell},
            {QStringLiteral("RangeFrom"), draft.rangeStart + 1},
            {QStringLiteral("RangeTo"), draft.rangeStop + 1},
            {QStringLiteral("FreqList"), toVariantList(draft.frequencies)},
            {QStringLiteral("PowerList"), toVariantList(draft.levels)},
            {QStringLiteral("TimeList"), toVariantList(draft.dwellTimes)}};
}

void StepSweepPanel::restoreAnalogProfile(const QMap<QString, QVariant> &profile)
{
    for (size_t i = 0; i < m_properties.size(); ++i) {
        const auto it = profile.constFind(QLatin1String(ProfileKeys[i]));
        if (it == profile.constEnd() || !m_properties[i])
            continue;
        bool ok = false;
        const double number = it->toDouble(&ok);
        if (!ok || !qIsFinite(number))
            continue;
        m_properties[i]->setValue(i == 0 ? QVariant(int(number)) : QVariant(number));
    }
}

void StepSweepPanel::restoreListModeProfile(const QMap<QString, QVariant> &profile)
{
    Core::Internal::MScanTableService *mscan = Core::Internal::MScanTableService::instance();
    if (!mscan)
        return;
    Core::MScanDraftSnapshot draft = mscan->draft();
    bool ok = toNumbers(profile.value(QStringLiteral("FreqList")), &draft.frequencies)
              && toNumbers(profile.value(QStringLiteral("PowerList")), &draft.levels)
              && toNumbers(profile.value(QStringLiteral("TimeList")), &draft.dwellTimes);
    const auto integer = [&profile, &ok](const char *key, int fallback) {
        const auto it = profile.constFind(QLatin1String(key));
        if (it == profile.constEnd())
            return fallback;
        bool isNumber = false;
        const int value = it->toInt(&isNumber);
        ok = ok && isNumber;
        return value;
    };
    draft.dwellMode = Core::MScanDwellMode(integer("DwellTimeMode", int(draft.dwellMode)));
    // Rows are counted from 1 here and from 0 in the draft.
    const int from = integer("RangeFrom", draft.rangeStart + 1);
    const int to = integer("RangeTo", draft.rangeStop + 1);
    ok = ok && from >= 1 && to >= 1;
    draft.rangeStart = ok ? from - 1 : 0;
    draft.rangeStop = ok ? to - 1 : 0;
    if (profile.contains(QStringLiteral("GlobalDwellTime"))) {
        bool isNumber = false;
        draft.globalDwell = profile.value(QStringLiteral("GlobalDwellTime")).toDouble(&isNumber);
        ok = ok && isNumber;
    }
    const Core::MScanResult result =
        ok ? mscan->replaceDraft(draft)
           : Core::MScanResult::failure(Core::MScanError::InvalidValue,
                                                   QStringLiteral("list sweep profile holds a value of a wrong type"));
    if (!result)
        qWarning().noquote() << "Failed to restore MScan Draft:" << result.message;
}

void StepSweepPanel::resetToDefault()
{
    QMap<QString, QVariant> defaults;
    for (size_t i = 0; i < m_properties.size(); ++i)
        defaults.insert(QLatin1String(ProfileKeys[i]), DefaultAnalog[i]);
    restoreAnalogProfile(defaults);
    if (Core::Internal::MScanTableService *mscan = Core::Internal::MScanTableService::instance())
        mscan->replaceDraft(Core::MScanDraftSnapshot());
}

bool StepSweepPanel::isBtnEnabledChecked() const
{
    return m_enableButton->isChecked();
}

void StepSweepPanel::setBtnEnabledChecked(bool checked)
{
    m_enableButton->setChecked(checked);
}

void StepSweepPanel::reflectCarrierPlan(Core::CarrierPlanKind kind)
{
    if (kind == Core::CarrierPlanKind::Fixed) {
        setBtnEnabledChecked(false);
        return;
    }
    const int type = kind == Core::CarrierPlanKind::LScan ? 1 : kind == Core::CarrierPlanKind::MScan ? 2 : 0;
    if (PropertySystem::IProperty *sweepType = m_properties[0].data()) {
        if (sweepType->value().toInt() != type)
            sweepType->setValue(type);
    }
    setBtnEnabledChecked(true);
}

void StepSweepPanel::applyAuthoringState(const StepSweepAnalogProfile &profile, bool enabled)
{
    if (!enabled)
        setBtnEnabledChecked(false);
    const StepSweepAnalogProfile current = *getProfile();
    const double wanted[] = {double(profile.SweepType), profile.StartFreq, profile.StopFreq, profile.FreqStep,
                             profile.StartLevel,        profile.StopLevel, profile.LevelStep, profile.DwellTime_Analog};
    const double now[] = {double(current.SweepType), current.StartFreq, current.StopFreq, current.FreqStep,
                          current.StartLevel,        current.StopLevel, current.LevelStep, current.DwellTime_Analog};
    bool changed = false;
    for (size_t i = 0; i < m_properties.size(); ++i) {
        if (!m_properties[i] || wanted[i] == now[i])
            continue;
        m_properties[i]->setValue(i == 0 ? QVariant(profile.SweepType) : QVariant(wanted[i]));
        changed = true;
    }
    if (enabled) {
        const bool allowed = profile.SweepType != List || supportsListMode();
        if (allowed && !isBtnEnabledChecked())
            setBtnEnabledChecked(true);
        // A running sweep is planned again with the new set-up.
        else if (allowed && changed)
            emit argsChanged();
    }
}

} // namespace Sweep

#!/usr/bin/env bash
# The views of the output account that the list-sweep table, the apply queue and the TX
# session keep for their followers are declared where the followers look for them; a
# redesign changes what feeds them, never removes them.
# Usage: tst_accountviews.sh SOURCE_FOLDER
set -u
txpipeline=src/plugins/core/txpipeline
cd "$1" || exit 1
failed=0
# file (under txpipeline), then the extended regular expression of each declaration.
check() {
    local file=$txpipeline/$1
    shift
    for pattern in "$@"; do
        if ! grep -Eq "$pattern" "$file"; then
            echo "missing in $file: $pattern"
            failed=1
        fi
    done
}
check mscantypes.h 'struct MScanAppliedSnapshot\b' 'InvalidAppliedCarrier = 6'
check mscantableservice.h 'MScanAppliedSnapshot applied\(\) const' \
    'MScanResult recordApplied\(const TxCarrierPlanContext &carrier, quint64 deviceUid, quint64 capabilityRevision\)' \
    'void appliedChanged\(\);'
check txpipelineruntime.h 'TxPipelineKind currentPipeline\(\) const' 'TxApplyRequest currentRequest\(\) const' \
    'bool hasApplied\(\) const' 'TxApplyRequest applied\(\) const' \
    'void applyStateChanged\(Core::TxApplyRequest request, bool succeeded\);' \
    'void deviceConfigurationDone\(Core::IDevice::Profile profile, QString error\);' \
    'void sweepConfigurationDone\(Core::TxCarrierPlanContext carrier, QString error\);'
check txsessionservice_p.h 'void processPendingRefresh\(\);'
check txsessionservice.cpp 'singleShot\(0, q, \[this\] \{ processPendingRefresh\(\); \}\)' 'recordApplied\('
exit $failed

#!/usr/bin/env bash
# No test records with a QSignalSpy a signal that the status poll's thread sends on every
# poll: the spy records on that thread and is torn down while the polls go on, which reads
# and leaks freed memory now and then. So is a modulator's status, which its generation
# thread announces after the status reads 1. TestSupport::SignalCounter and SignalRecorder
# (tools/testsupport/signalwait.h) belong to their connection and may go at any time.
# Usage: tst_testspies.sh SOURCE_FOLDER
set -u
cd "$1" || exit 1
found=$(grep -rnE --include='*.cpp' --include='*.h' \
    'QSignalSpy[^;]*&([A-Za-z]+::)*(deviceRealTimeStatusUpdated|currentDeviceRespondingChanged|[A-Za-z]*Modulator::statusChanged)\)' tests tools)
if [[ -n $found ]]; then
    echo "spies on a signal the status poll's thread sends:"
    echo "$found"
    exit 1
fi
echo "no test spies on a signal the status poll's thread sends"

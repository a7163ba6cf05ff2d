#!/usr/bin/env bash
# No test records with a QSignalSpy a signal that a worker thread sends while the spy can
# go: the status poll's (on every poll) and a modulator's generation thread (its status,
# announced after the status reads 1). The spy records on the sending thread and is torn
# down while that thread goes on, which reads and leaks freed memory now and then.
# TestSupport::SignalCounter and SignalRecorder (tools/testsupport/signalwait.h) belong
# to their connection and may go at any time.
# Usage: tst_testspies.sh SOURCE_FOLDER
set -u
cd "$1" || exit 1
found=$(grep -rnE --include='*.cpp' --include='*.h' \
    'QSignalSpy[^;]*&([A-Za-z]+::)*(deviceRealTimeStatusUpdated|currentDeviceRespondingChanged|[A-Za-z]*Modulator::statusChanged)\)' tests tools)
if [[ -n $found ]]; then
    echo "spies on a signal a worker thread sends:"
    echo "$found"
    exit 1
fi
echo "no test spies on a signal a worker thread sends"

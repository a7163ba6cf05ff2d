#!/usr/bin/env bash
# ./kestrava.sh run   installs what is missing, builds and starts the application
#                     beside the instrument emulator
# ./kestrava.sh test  installs what is missing, builds and runs every test
# ./kestrava.sh build installs what is missing and builds, as for test
set -euo pipefail

cd "$(dirname "$0")"
command=${1:-}
case "$command" in
    run|test|build) ;;
    *) echo "usage: $0 run|test|build" >&2; exit 2 ;;
esac

# How long each phase took (install, configure, build, test), printed as it ends.
phase_start=$SECONDS
phase_took() { echo "kestrava.sh: $1 took $((SECONDS - phase_start)) s"; phase_start=$SECONDS; }

bash tools/install-deps.sh
phase_took install

build_dir=${KESTRAVA_BUILD_DIR:-build}
jobs=$(nproc)
# In CI every test must run: one that did not (exit status 77: a case skipped, no network
# of its own, no display tools, nothing to replay) fails with its output, which says why.
# CI's backtraces need line tables only, the cheaper debug information.
must_run=OFF
[ "${CI:-}" = true ] && must_run=ON
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRAVA_TESTS_MUST_RUN=$must_run \
    -DKESTRAVA_DEBUG_LINES_ONLY=$must_run ${KESTRAVA_CMAKE_ARGS:-}
phase_took configure
# Four compile jobs a core, at most six more than the cores, unless the caller names how
# many (KESTRAVA_BUILD_JOBS: CI's build beside the tests). Where other work shares the
# cores the scheduler gives each runnable job its share (beside two busy programs on two
# cores eight jobs get four fifths of them, four jobs two thirds); on an idle machine the
# extra jobs cost next to nothing. A job takes at most about 0.7 GB.
build_jobs=${KESTRAVA_BUILD_JOBS:-$((jobs * 4 < jobs + 6 ? jobs * 4 : jobs + 6))}
cmake --build "$build_dir" -j "$build_jobs"
phase_took build
[ "$command" = build ] && exit 0

if [ "$command" = test ]; then
    cd "$build_dir"
    [ "$must_run" = ON ] && echo "CI: a test that did not run (exit status 77) counts as failed."
    status=0
    # Twice as many tests as cores, up to eight at a time: they wait on emulators, timers
    # and displays most of their time (on two cores the suite used about one), and their
    # bounds on how soon the instrument is told were set with eight at a time.
    test_jobs=$((jobs * 2))
    [ "$test_jobs" -gt 8 ] && test_jobs=$((jobs > 8 ? jobs : 8))
    ctest --output-on-failure --no-tests=error -j "$test_jobs" || status=$?
    phase_took test
    exit $status
fi

# Through the environment, so the minibar helper that the application starts
# (build/bin/KestravaMiniBar.exe) runs on the same platform.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display found: starting on the offscreen platform." >&2
    export QT_QPA_PLATFORM=offscreen
fi
# The emulated instrument on 127.0.0.1 (port 5000, or KESTRAVA_EMULATOR_PORT; 0 picks a
# free one) stands in for real hardware. The application starts once the emulator itself
# says it listens; when it cannot, its own message says why and the run stops.
source tools/instrument-emulator/launch.sh
trap stop_emulator EXIT
start_emulator "$build_dir/bin/instrument-emulator" "${KESTRAVA_EMULATOR_PORT:-5000}" "$build_dir/instrument-emulator.log" || exit 1
echo "Instrument emulator on 127.0.0.1:$emulator_port"

# With no device connection stored yet, or the emulator's stored, the emulator is
# recorded as the last Ethernet connection, so the application reopens it at start.
device_ini="$build_dir/configuration/Device.ini"
if [ ! -s "$device_ini" ] || { grep -qx 'Interface=ETH' "$device_ini" && grep -qx 'Address=127.0.0.1' "$device_ini"; }; then
    mkdir -p "$(dirname "$device_ini")"
    printf '[Device]\nInterface=ETH\nAddress=127.0.0.1\nPort=%s\n' "$emulator_port" > "$device_ini"
fi
"$build_dir/bin/kestrava" "${@:2}"

#!/usr/bin/env bash
# Every bench once in its short mode (KESTRAVA_BENCH_SHORT=1: each case at a small size),
# each under a time limit, and the start-up pair once on an X display of its own. A bench
# that fails, hangs or prints nothing fails the pass, named. The figures prove nothing
# about speed: the machines that run this are shared.
#   bench/run-short.sh [build folder (build)]
set -uo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
limit=60 # seconds for one bench; each takes a few

# Every program of the plain build's bench/ folder, but the start-up pair, which
# startup.sh runs.
benches=(
    bench_amgeneration
    bench_awgngeneration
    bench_brisal_wavscan
    bench_command_roundtrip
    bench_digitalmodulation
    bench_guistall
    bench_id
    bench_modulation
    bench_multitone
    bench_peakmemory
    bench_playbackpayload
    bench_scpi
    bench_streaming
    bench_tallisk
    bench_wav_read
    bench_waveform
)

work=$(mktemp -d)
xvfb_pid=
finish() {
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null
        wait "$xvfb_pid" 2>/dev/null
    fi
    rm -rf "$work"
}
trap finish EXIT

failed=()
fail() {
    failed+=("$1")
    echo "FAIL: $1: $2"
}

# A bench that is built but not listed would never run here.
for program in "$build"/bench/bench_*; do
    name=$(basename "$program")
    case " ${benches[*]} bench_startup_hello bench_startup_mapwatch " in
        *" $name "*) ;;
        *) fail "$name" "not in the list of bench/run-short.sh" ;;
    esac
done

# run NAME COMMAND...: the command under the limit. What it prints is shown; what it
# says on the error output only when it fails.
run() {
    local name=$1
    shift
    echo "== $name"
    local start=$(date +%s.%N) status
    timeout --kill-after=5 "$limit" "$@" >"$work/$name.out" 2>"$work/$name.err"
    status=$?
    sed 's/^/   /' "$work/$name.out"
    times+=("$(awk -v s="$start" -v e="$(date +%s.%N)" -v n="$name" 'BEGIN { printf "%-26s %6.1f s", n, e - s }')")
    if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
        fail "$name" "still running after $limit s"
    elif [ "$status" -ne 0 ]; then
        fail "$name" "exit status $status"
    elif ! grep -q '[0-9]' "$work/$name.out"; then
        fail "$name" "printed no figures"
    else
        return 0
    fi
    echo "   --- its error output, last lines:"
    tail -n 20 "$work/$name.err" | sed 's/^/   /'
}

export KESTRAVA_BENCH_SHORT=1
export QT_QPA_PLATFORM=offscreen # startup.sh puts its programs on the display it is given
export TMPDIR="$work"            # what a bench leaves behind goes with the folder
repo=$PWD
cd "$work"
times=()
pass_start=$(date +%s.%N)
for name in "${benches[@]}"; do
    if [ -x "$build/bench/$name" ]; then
        run "$name" "$build/bench/$name"
    else
        fail "$name" "not built in $build/bench"
    fi
done

# The start-up pair on a display of its own: Xvfb takes the first free number and
# writes it once it is ready.
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 200); do
    grep -q '^[0-9][0-9]*$' "$work/display" 2>/dev/null && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
done
if grep -q '^[0-9][0-9]*$' "$work/display" 2>/dev/null; then
    DISPLAY=:$(cat "$work/display") run startup.sh bash "$repo/bench/startup/startup.sh" "" "$build"
else
    fail startup.sh "Xvfb did not start: $(cat "$work/xvfb.log")"
fi

echo "== short pass: seconds each"
printf '%s\n' "${times[@]}"
awk -v s="$pass_start" -v e="$(date +%s.%N)" 'BEGIN { printf "whole pass: %.1f s\n", e - s }'
if [ ${#failed[@]} -gt 0 ]; then
    echo "bench short pass failed: ${failed[*]}" >&2
    exit 1
fi

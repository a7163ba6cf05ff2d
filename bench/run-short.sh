#!/usr/bin/env bash
# Every bench once in its short mode (KESTRAVA_BENCH_SHORT=1: each case at a small size),
# each under a time limit, and the start-up pair once on an X display of its own. A bench
# that fails, hangs or does not print its figures fails the pass, named. The figures
# prove nothing about speed: the machines that run this are shared.
#   bench/run-short.sh [build folder (build)]
#   bench/run-short.sh --judge NAME OUTPUT_FILE   whether OUTPUT_FILE holds NAME's figures
set -uo pipefail

# The line of each bench that carries its figures: a measured number with its unit, as
# the bench prints it. Any other output (a message that holds a number) is not a run.
num='[0-9]+(\.[0-9]+)?'
declare -A figures=(
    [bench_amgeneration]="$num ms +$num GB/s"
    [bench_awgngeneration]="$num ms +$num Msamples/s"
    [bench_brisal_wavscan]="warm, cache file loaded and checked: +$num files/s"
    [bench_command_roundtrip]="query +$num /s +bare TCP +$num /s"
    [bench_digitalmodulation]="$num Msamples/s +$num x memory write"
    [bench_guistall]="idle event loop \\(baseline\\) +$num +$num"
    [bench_id]="Utils::Id from name: $num ns"
    [bench_modulation]="multitone, .* $num MS/s"
    [bench_multitone]="synthesis \(whole period\) +$num s +$num Msamples/s"
    [bench_peakmemory]="( +$num){5}\$"
    [bench_playbackpayload]="$num GB/s +${num}x memcpy time"
    [bench_scpi]="full TCP path +: +$num messages/s"
    [bench_streaming]="median: library $num MB/s, app $num MB/s"
    [bench_tallisk]="[0-9]\.[0-9]+e[-+][0-9]+"
    [bench_wav_read]="readPlaybackWavIqData: +$num MB/s"
    [bench_waveform]="download .* $num MB/s"
    [startup.sh]="median as they are: hello $num ms, app $num ms"
)
# judge NAME FILE: whether FILE holds NAME's figures.
judge() {
    [ -n "${figures[$1]:-}" ] && grep -Eq -- "${figures[$1]}" "$2"
}
if [ "${1:-}" = --judge ]; then
    judge "$2" "$3"
    exit
fi

cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
limit=60 # seconds for one bench; each takes a few

# Every program of the plain build's bench/ folder (those with figures above), but the
# start-up pair, which startup.sh runs.
benches=($(printf '%s\n' "${!figures[@]}" | grep '^bench_' | sort))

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
    elif ! judge "$name" "$work/$name.out"; then
        fail "$name" "did not print its figures (${figures[$name]:-none listed in bench/run-short.sh})"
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
# writes it once it is ready. -noreset: a server that resets as its last client leaves
# drops one connecting meanwhile (each start of the pair connects as the one before ends).
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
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

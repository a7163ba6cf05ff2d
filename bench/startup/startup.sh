#!/usr/bin/env bash
# Start-up time of the application against a Qt widgets hello-world, in interleaved
# pairs, each timed from its start until it maps its window on the X display given by
# DISPLAY (an Xvfb server, say). Each program is started once first, unmeasured, so
# both run from a warm file cache. One more start of each, outside the pairs, gives the
# split: the program's own marks on the way to its window (with the logging rule
# kestrava.startup.debug), lined up with the watcher's clock.
# Usage: bench/startup/startup.sh [pairs] [build folder]
# With KESTRAVA_BENCH_SHORT=1 one pair is the default: enough to show that it runs.
set -euo pipefail

if [ "${KESTRAVA_BENCH_SHORT:-0}" = 0 ]; then pairs=${1:-20}; else pairs=${1:-1}; fi
build=${2:-build}
watch="$build/bench/bench_startup_mapwatch"
hello="$build/bench/bench_startup_hello"
app="$build/bin/kestrava"
for program in "$watch" "$hello" "$app"; do
    [ -x "$program" ] || { echo "startup.sh: $program is missing; build with the benches" >&2; exit 2; }
done
[ -n "${DISPLAY:-}" ] || { echo "startup.sh: no DISPLAY" >&2; exit 2; }

# The application with settings of its own: no stored device, nothing left behind.
config=$(mktemp -d)
trap 'rm -rf "$config"' EXIT
export KESTRAVA_CONFIGURATION_DIR="$config"
unset QT_QPA_PLATFORM

"$watch" "$hello" > /dev/null
"$watch" "$app" --suppress-startup-usb-autoselect true > /dev/null

# The split of one start of each: each mark with the milliseconds since the start and
# since the mark before it; the last step is the window's mapping. The hello-world marks
# its own steps too: its figures are the yardstick for the application's.
log="$config/startup.log"
split() {
    local name=$1 started mapped
    shift
    if read -r started mapped < <(QT_LOGGING_RULES="kestrava.startup.debug=true" QT_MESSAGE_PATTERN='%{message}' \
            "$watch" --epoch sh -c 'exec "$0" "$@" 2>"'"$log"'"' "$@"); then
        echo "where one start of the $name goes (ms since its start, ms of the step):"
        { grep '^startup ' "$log" | cut -d' ' -f2-; echo "$mapped window mapped"; } |
            awk -v s="$started" '{ t = $1 - s; $1 = ""; printf "  %8.1f  %7.1f %s\n", t, t - p, $0; p = t }'
    else
        echo "startup.sh: the split of the $name could not be taken (it mapped no window)" >&2
    fi
}
split hello-world "$hello"
split application "$app" --suppress-startup-usb-autoselect true

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

hellos=()
apps=()
ratios=()
echo "pair  hello ms    app ms  app/hello"
for ((i = 1; i <= pairs; i++)); do
    h=$("$watch" "$hello")
    a=$("$watch" "$app" --suppress-startup-usb-autoselect true)
    r=$(awk -v a="$a" -v h="$h" 'BEGIN { printf "%.2f", a / h }')
    printf '%4d  %8.1f  %8.1f  %9s\n' "$i" "$h" "$a" "$r"
    hellos+=("$h")
    apps+=("$a")
    ratios+=("$r")
done
mh=$(printf '%s\n' "${hellos[@]}" | median)
ma=$(printf '%s\n' "${apps[@]}" | median)
mr=$(printf '%s\n' "${ratios[@]}" | median)
lo=$(printf '%s\n' "${ratios[@]}" | sort -n | head -1)
hi=$(printf '%s\n' "${ratios[@]}" | sort -n | tail -1)
printf 'median: hello %.1f ms, app %.1f ms, app/hello %.2f (median of the %d pairs %.2f, range %s-%s); goal: at most 1.3\n' \
    "$mh" "$ma" "$(awk -v a="$ma" -v h="$mh" 'BEGIN { print a / h }')" "$pairs" "$mr" "$lo" "$hi"

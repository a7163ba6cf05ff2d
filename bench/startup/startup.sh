#!/usr/bin/env bash
# Start-up time of the application against a Qt widgets hello-world, in interleaved pairs,
# each timed from its start until it maps its window on the X display given by DISPLAY
# (an Xvfb server, say). Each program is started once first, unmeasured, so both run from
# a warm file cache. Two pairs a round: as they are, which the goal is stated for (the
# hello-world sets up OpenGL when its window is made, as a Qt program does by default;
# the application chooses not to, since none of its windows draws with it), and matched,
# both without the GL driver (QT_XCB_GL_INTEGRATION=none), which shows what the
# application's own work costs beside the hello-world's. One more start of each, outside
# the pairs, gives the split: the program's own marks on the way to its window (with the
# logging rule kestrava.startup.debug), lined up with the watcher's clock, each step with
# the processor time the main thread spent in it. A last line states what loading FFTW,
# which the libraries that transform link, costs at start.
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

matched=(env QT_XCB_GL_INTEGRATION=none)
"$watch" "$hello" > /dev/null
"${matched[@]}" "$watch" "$hello" > /dev/null
"$watch" "$app" --suppress-startup-usb-autoselect true > /dev/null

# The split of one start of each: each mark with the milliseconds since the start, since
# the mark before it, and of the main thread's processor time in that step (the first
# step's counts from the process's start: loading and linking its libraries); the last
# step is the window's mapping. The hello-world marks its own steps too: its figures are
# the yardstick for the application's.
log="$config/startup.log"
split() {
    local name=$1 started mapped
    shift
    if read -r started mapped < <(env QT_LOGGING_RULES="kestrava.startup.debug=true" QT_MESSAGE_PATTERN='%{message}' \
            "$@" "$watch" --epoch sh -c 'exec "$0" "$@" 2>"'"$log"'"' "$program" "${arguments[@]}"); then
        echo "where one start of the $name goes (ms since its start, ms of the step, ms the main thread ran in it):"
        { grep '^startup ' "$log" | cut -d' ' -f2-; echo "$mapped - window mapped"; } |
            awk -v s="$started" '{
                t = $1 - s; c = $2; $1 = ""; $2 = ""; sub(/^ +/, "")
                if (c == "-") printf "  %8.1f  %7.1f  %7s  %s\n", t, t - p, "", $0
                else { printf "  %8.1f  %7.1f  %7.1f  %s\n", t, t - p, c - pc, $0; pc = c }
                p = t
            }'
    else
        echo "startup.sh: the split of the $name could not be taken (it mapped no window)" >&2
    fi
}
program=$hello arguments=()
split hello-world
split "hello-world without the GL driver" "${matched[@]}"
program=$app arguments=(--suppress-startup-usb-autoselect true)
split application

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# One line of figures for each kind of pair: the medians of the two programs, the ratio
# of those medians, and the median and range of the pairs' own ratios.
summary() {
    local name=$1 goal=$2 hellos=$3 apps=$4 mh ma ratios mr lo hi
    mh=$(echo "$hellos" | median)
    ma=$(echo "$apps" | median)
    ratios=$(paste <(echo "$hellos") <(echo "$apps") | awk '{ printf "%.2f\n", $2 / $1 }')
    mr=$(echo "$ratios" | median)
    lo=$(echo "$ratios" | sort -n | head -1)
    hi=$(echo "$ratios" | sort -n | tail -1)
    printf '%s: hello %.1f ms, app %.1f ms, app/hello %.2f (median of the %d pairs %.2f, range %s-%s)%s\n' \
        "$name" "$mh" "$ma" "$(awk -v a="$ma" -v h="$mh" 'BEGIN { print a / h }')" "$pairs" "$mr" "$lo" "$hi" "$goal"
}

# FFTW is linked by the libraries that transform, so the loader maps it while the
# program starts: what that costs is the hello-world's start with FFTW's libraries
# preloaded, less its start without, in each pair.
fftw=$({ ldd "$build"/bin/*.so "$build"/bin/plugins/*.so 2>/dev/null || true; } | awk '/libfftw3/ { print $3 }' | sort -u | tr '\n' ' ')
fftw=${fftw% }
hellos=
apps=
matchedHellos=
matchedApps=
fftwCosts=
echo "pair  hello ms    app ms  app/hello   matched: hello ms    app ms  app/hello"
for ((i = 1; i <= pairs; i++)); do
    h=$("$watch" "$hello")
    if [ -n "$fftw" ]; then
        hf=$(env LD_PRELOAD="$fftw" "$watch" "$hello")
        fftwCosts+=$(awk -v a="$hf" -v h="$h" 'BEGIN { print a - h }')$'\n'
    fi
    a=$("$watch" "$app" --suppress-startup-usb-autoselect true)
    hm=$("${matched[@]}" "$watch" "$hello")
    am=$("${matched[@]}" "$watch" "$app" --suppress-startup-usb-autoselect true)
    printf '%4d  %8.1f  %8.1f  %9.2f   %17.1f  %8.1f  %9.2f\n' "$i" "$h" "$a" "$(awk -v a="$a" -v h="$h" 'BEGIN { print a / h }')" \
        "$hm" "$am" "$(awk -v a="$am" -v h="$hm" 'BEGIN { print a / h }')"
    hellos+="$h"$'\n'
    apps+="$a"$'\n'
    matchedHellos+="$hm"$'\n'
    matchedApps+="$am"$'\n'
done
summary "median as they are" "; goal: at most 1.3" "${hellos%$'\n'}" "${apps%$'\n'}"
summary "median matched (both without the GL driver)" "" "${matchedHellos%$'\n'}" "${matchedApps%$'\n'}"
if [ -n "$fftw" ]; then
    printf 'FFTW is loaded at start (%s): it costs %.1f ms, the median of %d pairs of the hello-world with it preloaded less without\n' \
        "$(for f in $fftw; do basename "$f"; done | tr '\n' ' ' | sed 's/ $//')" "$(echo "${fftwCosts%$'\n'}" | median)" "$pairs"
fi

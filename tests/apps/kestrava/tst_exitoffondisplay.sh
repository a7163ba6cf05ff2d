#!/usr/bin/env bash
# The program on a real X display against the instrument emulator, on a disk where each
# sync of its files takes two seconds (a preloaded library): with RF on, the exit's Yes
# switches the output off within a second while the files are still being written, and
# a program killed right after Yes, or killed as its files start after a SIGTERM, has
# already switched it off. With the instrument slow to take the off (held a second after
# Yes, a fifth of one after SIGTERM), a program killed at its first file sync has switched
# it off too.
#
# tst_exitoffondisplay.sh BIN_DIR LAUNCH_SCRIPT SLOWSYNC_LIBRARY
# Exits with 77 (not run; a failure in CI) when Xvfb or xdotool is not installed.
set -u
bin=$1
source "$2"
source "$(dirname "$0")/ondisplay.sh"
slowsync=$3

need_tools Xvfb xdotool

# A sanitizer's runtime must come first among the libraries a process loads: in a
# sanitizer build it is preloaded before the slow disk's.
preload=$slowsync
sanitizer_runtime=$(ldd "$bin/kestrava" | awk '/libasan/ { print $3; exit }')
[ -n "$sanitizer_runtime" ] && preload="$sanitizer_runtime:$slowsync"

work=$(mktemp -d)
xvfb_pid=
app_pid=
trap 'end_on_display KILL' EXIT

fail() {
    echo "FAIL: $*" >&2
    echo "--- the instrument's output records:" >&2
    grep ' output ' "$work/emulator.log" >&2
    if [ -f "$work/app.log" ]; then
        echo "--- output of the program:" >&2
        tail -n 40 "$work/app.log" >&2
    fi
    exit 1
}

now_ms() { date +%s%3N; }
# Until the command succeeds, at most $1 milliseconds.
wait_ms() {
    local end=$(($(now_ms) + $1))
    shift
    until "$@"; do
        [ "$(now_ms)" -lt "$end" ] || return 1
        sleep 0.02
    done
}

start_display "$work"

# The trace: one line a call, the output records with their RF and modulation. Its
# commands come through a FIFO the test holds open (an asynchronous command's own input
# would be /dev/null).
mkfifo "$work/emulator.in"
exec 7<>"$work/emulator.in"
printf '#!/bin/sh\nexec "%s" "$@" <"%s"\n' "$bin/instrument-emulator" "$work/emulator.in" >"$work/emulator"
chmod +x "$work/emulator"
start_emulator "$work/emulator" 0 "$work/emulator.log" --trace || fail "the instrument emulator did not start"
# The emulator carries out the next output record with RF off $1 ms after it arrives.
hold_the_off() {
    echo "hold 78 $1 once at 42=0" >&7
    wait_for 10 grep -q "^holding record 78 $1 ms once" "$work/emulator.log" || fail "the emulator holds no off"
}

# RF and modulation of the last output record the instrument took: "rf=1 mod=0".
held_output() { grep ' output ' "$work/emulator.log" | tail -n 1 | grep -o 'rf=[0-9]* mod=[0-9]*'; }
rf_is() { [ "$(held_output | cut -d' ' -f1)" = "rf=$1" ]; }
# Syncs started, and ended.
syncs() { [ -f "$work/syncs.log" ] && grep -c '^sync ' "$work/syncs.log" || echo 0; }
synced() { [ -f "$work/syncs.log" ] && grep -c '^synced ' "$work/syncs.log" || echo 0; }
more_syncs_than() { [ "$(syncs)" -gt "$1" ]; }

# A configuration of its own that reopens the emulator at start; every file of it and of
# the window's own settings syncs slowly.
start_program() {
    rm -rf "$work/config" "$work/xdg" "$work/runtime" "$work/syncs.log"
    mkdir -p "$work/config" "$work/xdg" "$work/runtime"
    chmod 700 "$work/runtime"
    cp -r "$bin/../configuration/." "$work/config/"
    printf '[Device]\nInterface=ETH\nAddress=127.0.0.1\nPort=%s\n' "$emulator_port" >"$work/config/Device.ini"
    rm -f "$work/kill-at-sync"
    env -u QT_QPA_PLATFORM -u QT_XCB_GL_INTEGRATION \
        XDG_CONFIG_HOME="$work/xdg" XDG_RUNTIME_DIR="$work/runtime" KESTRAVA_CONFIGURATION_DIR="$work/config" \
        LD_PRELOAD="$preload" SLOWSYNC_DIR="$work" SLOWSYNC_LOG="$work/syncs.log" SLOWSYNC_KILL="$work/kill-at-sync" \
        "$bin/kestrava" >>"$work/app.log" 2>&1 7>&- &
    app_pid=$!
    wait_for 60 has_main_window || fail "no main window"
    # Connected: the instrument has taken an output record.
    wait_for 30 held_output >/dev/null || fail "the program did not reach the instrument"
    click "$(main_window)" 703 64 # RF's button of the control strip
    wait_for 20 rf_is 1 || fail "RF did not go on"
}

killed_now() {
    kill -9 "$app_pid" 2>/dev/null
    wait "$app_pid" 2>/dev/null
    app_pid=
}

# Yes, then killed as soon as the window has gone: the output is off, and went off within
# a second of Yes while the files took seconds.
start_program
click "$(main_window)" -19 13 # the title bar's close button
wait_for 10 has_confirm || fail "no exit question"
click "$(window_named Confirm)" -159 -35 # Yes
wait_ms 10000 has_no_main_window || fail "the window stayed after Yes"
killed_now
rf_is 0 || fail "killed right after Yes, the instrument holds $(held_output)"
[ "$(held_output)" = "rf=0 mod=0" ] || fail "modulation left on: $(held_output)"

start_program
click "$(main_window)" -19 13
wait_for 10 has_confirm || fail "no exit question"
yes_at=$(now_ms)
click "$(window_named Confirm)" -159 -35
wait_ms 1000 rf_is 0 || fail "the output was still on a second after Yes"
echo "output off $(($(now_ms) - yes_at)) ms after Yes"
kill -0 "$app_pid" 2>/dev/null || fail "the program had ended: its files were not slow"
[ "$(syncs)" -gt 0 ] || fail "no file synced slowly: the slow disk is not in place"
wait "$app_pid"
status=$?
app_pid=
[ "$status" -eq 0 ] || fail "the program ended with status $status after Yes"

# Every thread of the program sleeps: a writer with a file still to write would not.
all_asleep() {
    local stat state
    for stat in /proc/"$app_pid"/task/*/stat; do
        state=$(sed 's/.*) //' "$stat" 2>/dev/null | cut -c1)
        [ -z "$state" ] || [ "$state" = S ] || return 1
    done
}
# The program's writing is done: every sync it started has ended, and none of its threads
# is on the way to the next.
quiet() { [ "$(syncs)" -eq "$(synced)" ] && all_asleep && [ "$(syncs)" -eq "$(synced)" ]; }
# Killed by the slow disk at its first sync from now on: its status is SIGKILL's.
killed_at_first_sync() {
    local status
    wait "$app_pid"
    status=$?
    app_pid=
    [ "$status" -eq 137 ] || fail "the program was not killed at a file's sync (status $status)"
}

# SIGTERM, then killed as the exit's first file starts to sync.
start_program
wait_for 30 quiet || fail "the program keeps writing files"
before=$(syncs)
kill -TERM "$app_pid"
wait_for 20 more_syncs_than "$before" || fail "no file written after SIGTERM"
killed_now
rf_is 0 || fail "killed while its files were written after SIGTERM, the instrument holds $(held_output)"

# The instrument slow to take the off (a second): the files wait for it, so a program
# killed at its first file after Yes has switched the output off (checked at once: the
# held off would go in a second whatever).
start_program
click "$(main_window)" -19 13
wait_for 10 has_confirm || fail "no exit question"
wait_for 30 quiet || fail "the program keeps writing files"
hold_the_off 1000
touch "$work/kill-at-sync"
click "$(window_named Confirm)" -159 -35
killed_at_first_sync
rf_is 0 || fail "killed at its first file after Yes while the off was held, the instrument holds $(held_output)"

# And so after SIGTERM, the off held 200 ms: longer, the exit takes the instrument for
# hung (no answer for 0.35 s) and sends the off again on a connection of its own.
start_program
wait_for 30 quiet || fail "the program keeps writing files"
hold_the_off 200
touch "$work/kill-at-sync"
kill -TERM "$app_pid"
killed_at_first_sync
rf_is 0 || fail "killed at its first file after SIGTERM while the off was held, the instrument holds $(held_output)"

echo "PASS: the exit's output off goes before its files"

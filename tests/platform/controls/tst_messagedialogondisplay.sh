#!/usr/bin/env bash
# Runs tst_messagedialogondisplay on a display of its own with a window manager that
# frames its windows.
#
# tst_messagedialogondisplay.sh PROGRAM
# Exits with 77 (not run; a failure in CI) when Xvfb, openbox, xprop or xdotool is not installed.
set -u
program=$1
source "$(dirname "$0")/../../apps/kestrava/ondisplay.sh"

need_tools Xvfb openbox xprop xdotool

work=$(mktemp -d)
xvfb_pid=
wm_pid=
finish() {
    for pid in $wm_pid $xvfb_pid; do
        kill "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    rm -rf "$work"
}
trap finish EXIT

fail() {
    echo "FAIL: $*" >&2
    [ -f "$work/wm.log" ] && cat "$work/wm.log" >&2
    exit 1
}

start_display "$work"
openbox --sm-disable >"$work/wm.log" 2>&1 &
wm_pid=$!
wm_manages() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
wait_for 60 wm_manages || fail "openbox did not start"
# No GL integration, as the application on X11 (onscreen.sh says why).
QT_QPA_PLATFORM=xcb QT_XCB_GL_INTEGRATION=none "$program"

#!/usr/bin/env bash
# Runs a Qt test program on a real X display of the given size, its own Xvfb on a
# display number nobody uses.
#
# onscreen.sh WIDTHxHEIGHT PROGRAM [ARGUMENTS...]
# Exits with 77 (not run) when Xvfb (or KESTRAVA_XVFB, the program to run in its place)
# is not installed.
set -u
size=$1
shift
xvfb=${KESTRAVA_XVFB:-Xvfb}
if ! command -v "$xvfb" >/dev/null; then
    echo "Not run: $xvfb is not installed"
    exit 77
fi
work=$(mktemp -d)
# -noreset: a server that resets as its last client leaves drops one connecting meanwhile.
"$xvfb" -displayfd 3 -screen 0 "${size}x24" -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
finish() {
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
    rm -rf "$work"
}
trap finish EXIT
end=$((SECONDS + 30))
until [ -s "$work/display" ]; do
    if ! kill -0 "$xvfb_pid" 2>/dev/null || [ "$SECONDS" -ge "$end" ]; then
        echo "FAIL: no display from Xvfb" >&2
        cat "$work/xvfb.log" >&2
        exit 1
    fi
    sleep 0.1
done
# Without the GL integration, as the application runs on X11: no window of ours draws
# with OpenGL, and the system's GL driver that Qt loads and unloads loses memory the leak
# checker reports.
DISPLAY=":$(head -n 1 "$work/display")" QT_QPA_PLATFORM=xcb QT_XCB_GL_INTEGRATION=none "$@"

# Sourced by the tests that run the program on a real X display: the display's windows
# as xdotool finds them, and clicks into them.

# Exits with 77 (not run; a failure in CI) unless every tool named is installed.
need_tools() {
    local tool
    for tool in "$@"; do
        if ! command -v "$tool" >/dev/null; then
            echo "Not run: $tool is not installed"
            exit 77
        fi
    done
}

# The program (ended with signal $1, TERM by default), the emulator and the display end,
# and the work folder goes: what a test's EXIT trap runs ($app_pid, $xvfb_pid, $work).
end_on_display() {
    if [ -n "$app_pid" ]; then
        kill "-${1:-TERM}" "$app_pid" 2>/dev/null
        wait "$app_pid" 2>/dev/null
    fi
    stop_emulator
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null
        wait "$xvfb_pid" 2>/dev/null
    fi
    rm -rf "$work"
}

# Until the command succeeds, at most $1 seconds.
wait_for() {
    local seconds=$1
    shift
    local end=$((SECONDS + seconds))
    until "$@"; do
        [ "$SECONDS" -lt "$end" ] || return 1
        sleep 0.1
    done
}

# A client connects to the display and has its answer.
display_answers() { xdotool getdisplaygeometry >/dev/null 2>&1; }

# Visible windows of a program's class, or with a name, one a line.
windows_of_class() { xdotool search --onlyvisible --classname "$1" 2>/dev/null; }
window_named() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1; }
# The main window: the program's widest window.
main_window() {
    local w best= width best_width=0
    for w in $(windows_of_class kestrava); do
        width=$(xdotool getwindowgeometry --shell "$w" | sed -n 's/^WIDTH=//p')
        if [ "${width:-0}" -gt "$best_width" ]; then
            best=$w
            best_width=$width
        fi
    done
    [ "$best_width" -ge 800 ] && echo "$best"
}
has_main_window() { [ -n "$(main_window)" ]; }
has_no_main_window() { [ -z "$(main_window)" ]; }
has_confirm() { [ -n "$(window_named Confirm)" ]; }
# Clicks at x,y of the window; negative values count from its right or bottom edge.
click() {
    local w=$1 x=$2 y=$3 WIDTH HEIGHT
    eval "$(xdotool getwindowgeometry --shell "$w" | grep -E '^(WIDTH|HEIGHT)=')"
    [ "$x" -lt 0 ] && x=$((WIDTH + x))
    [ "$y" -lt 0 ] && y=$((HEIGHT + y))
    xdotool mousemove --window "$w" "$x" "$y" click 1
}

# A display of its own: Xvfb takes the first free number and writes it once it listens.
# The program starts only once a client has connected to that display and had its
# answer (on a loaded machine that can come well after the number). Without -noreset the
# server resets when its last client leaves and drops a client that connected meanwhile:
# the program starting while xdotool polls for its window. Sets xvfb_pid and DISPLAY;
# calls fail (the test's own) when the display does not come.
start_display() {
    local work=$1
    Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
    xvfb_pid=$!
    wait_for 30 grep -q '^[0-9][0-9]*$' "$work/display" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
    export DISPLAY=:$(cat "$work/display")
    wait_for 60 display_answers || fail "display $DISPLAY of Xvfb accepts no connection"
}

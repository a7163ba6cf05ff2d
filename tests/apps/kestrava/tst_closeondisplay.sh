#!/usr/bin/env bash
# The application and its minibar helper on a real X display against the instrument
# emulator, closed as a user closes them: once with the window's close button and Yes,
# once with File > Exit and Yes. Each run must end with status 0 (the program's threads
# all ended before it returned: KESTRAVA_FAIL_ON_THREADS_AT_EXIT) and without any
# sanitizer report, leaks included, from the program or the helper it started. With its
# window up, the program has loaded no OpenGL driver (none of its windows draws with
# one), and the helper it started has not inherited that choice; nor the plotting
# library, which only dialogs opened later draw with; nor Qt's network library, which
# the minibar's channel loads when the minibar is first asked for.
#
# tst_closeondisplay.sh BIN_DIR LAUNCH_SCRIPT
# Exits with 77 (not run; a failure in CI) when Xvfb or xdotool is not installed.
set -u
bin=$1
source "$2"
source "$(dirname "$0")/ondisplay.sh"

need_tools Xvfb xdotool

work=$(mktemp -d)
xvfb_pid=
app_pid=
trap 'end_on_display' EXIT

fail() {
    echo "FAIL: $*" >&2
    if [ -n "$xvfb_pid" ] && ! kill -0 "$xvfb_pid" 2>/dev/null; then
        echo "--- the display's Xvfb has ended; its output:" >&2
        cat "$work/xvfb.log" >&2
    elif [ -n "${DISPLAY:-}" ] && ! display_answers; then
        echo "--- display $DISPLAY accepts no connection now; Xvfb's output:" >&2
        cat "$work/xvfb.log" >&2
    fi
    if [ -f "$work/app.log" ]; then
        echo "--- output of the program and the helper:" >&2
        tail -n 60 "$work/app.log" >&2
        grep -a 'threads still running at exit' "$work/app.log" >&2
    fi
    exit 1
}

start_display "$work"

start_emulator "$bin/instrument-emulator" 0 || fail "the instrument emulator did not start"

# A configuration of its own, reopening the emulator at start, and settings of its own.
mkdir -p "$work/config" "$work/xdg" "$work/runtime"
chmod 700 "$work/runtime"
cp -r "$bin/../configuration/." "$work/config/"
printf '[Device]\nInterface=ETH\nAddress=127.0.0.1\nPort=%s\n' "$emulator_port" >"$work/config/Device.ini"

geometry_of() { xdotool getwindowgeometry --shell "$1" 2>&1 | tr '\n' ' '; }
minibar_expanded() { [ "$(xdotool getwindowgeometry --shell "$1" | sed -n 's/^HEIGHT=//p')" -gt 300 ] 2>/dev/null; }
has_minibar() { [ -n "$(windows_of_class KestravaMiniBar.exe | head -n 1)" ]; }
has_minibar_or_warning() { has_minibar || [ -n "$(window_named Minibar)" ]; }

# Starts the program, hands the window to the minibar and takes it back, as a user does.
# The helper of a sanitizer build may take longer to come up on a loaded machine than
# Core waits for it by default.
start_with_minibar() {
    env -u QT_QPA_PLATFORM -u QT_XCB_GL_INTEGRATION -u ASAN_OPTIONS -u LSAN_OPTIONS -u UBSAN_OPTIONS \
        XDG_CONFIG_HOME="$work/xdg" XDG_RUNTIME_DIR="$work/runtime" KESTRAVA_CONFIGURATION_DIR="$work/config" \
        KESTRAVA_MINIBAR_WAIT_MS=60000 KESTRAVA_FAIL_ON_THREADS_AT_EXIT=1 \
        "$bin/kestrava" >>"$work/app.log" 2>&1 &
    app_pid=$!
    wait_for 60 has_main_window || fail "no main window"
    expect_network_library no
    # The minibar button of the title bar, right of the screenshot button.
    click "$(main_window)" 558 13
    wait_for 60 has_minibar_or_warning || fail "neither the minibar nor a message after its button"
    has_minibar || fail "$(grep 'Minibar helper session failed' "$work/app.log" | tail -n 1)"
    expect_network_library yes
    wait_for 10 has_no_main_window || fail "the main window stayed with the minibar shown"
    local minibar
    minibar=$(windows_of_class KestravaMiniBar.exe | head -n 1)
    local before
    before=$(geometry_of "$minibar")
    click "$minibar" 66 -24 # expands it
    if ! wait_for 10 minibar_expanded "$minibar"; then
        # What the window did tells a lost click from a bar that collapsed again.
        local late=no
        wait_for 30 minibar_expanded "$minibar" && late=yes
        fail "the minibar did not expand: before the click $before, pointer $(xdotool getmouselocation 2>&1)," \
            "now $(geometry_of "$minibar"), expanded within 30 s more: $late," \
            "input focus on $(xdotool getwindowfocus -f 2>&1) ($(xdotool getwindowfocus -f getwindowname 2>&1)), the helper's windows:" \
            "$(for w in $(windows_of_class KestravaMiniBar.exe); do echo "[$(geometry_of "$w")]"; done)"
    fi
    click "$minibar" 66 -66 # Restore
    wait_for 10 has_main_window || fail "Restore did not bring the main window back"
}

# Answers the exit question with Yes and waits for the program to end clean.
confirm_and_expect_clean_exit() {
    local how=$1
    wait_for 10 has_confirm || fail "$how: no exit question"
    click "$(window_named Confirm)" -159 -35 # Yes
    local status=
    for _ in $(seq 300); do
        if ! kill -0 "$app_pid" 2>/dev/null; then
            wait "$app_pid"
            status=$?
            break
        fi
        sleep 0.1
    done
    [ -n "$status" ] || fail "$how: the program did not end within 30 s after Yes"
    app_pid=
    [ "$status" -eq 0 ] || fail "$how: the program ended with status $status"
    # A leak checker that failed at exit checked nothing: never a pass.
    if grep -E 'ERROR: (Leak|Address)Sanitizer|runtime error:|SUMMARY: [A-Za-z]+Sanitizer|Tracer caught signal|LeakSanitizer has encountered a fatal error' \
        "$work/app.log" >&2; then
        fail "$how: a sanitizer reported"
    fi
}

# The program's memory holds no GL driver; the helper's environment holds no choice of
# GL integration that the program made for itself.
expect_no_gl_driver() {
    if grep -E 'libGLX_mesa|_dri\.so' "/proc/$app_pid/maps" >&2; then
        fail "the program loaded an OpenGL driver"
    fi
    local helper
    for helper in $(ps -o pid= --ppid "$app_pid"); do
        if tr '\0' '\n' <"/proc/$helper/environ" 2>/dev/null | grep '^QT_XCB_GL_INTEGRATION=' >&2; then
            fail "the helper it started inherited the GL integration"
        fi
    done
}

# Nothing on the first window plots: the plotting library waits for a dialog that does.
expect_no_plot_library() {
    if grep -E 'libQCustomPlot|libQt5PrintSupport' "/proc/$app_pid/maps" >&2; then
        fail "the program loaded the plotting library before any plot was opened"
    fi
}

# Qt's network library (and the Kerberos libraries it needs) in the program's memory or
# not: not with the first window up; once the minibar was asked for, it is there, which
# shows that the check looks for the right file.
expect_network_library() {
    local loaded=no
    grep -qE 'libQt5Network|libgssapi_krb5' "/proc/$app_pid/maps" && loaded=yes
    if [ "$loaded" != "$1" ]; then
        grep -E 'libQt5Network|libgssapi_krb5' "/proc/$app_pid/maps" >&2
        fail "Qt's network library in memory: $loaded, expected $1"
    fi
}

close_by_button() { click "$(main_window)" -19 13; } # the title bar's close button
close_by_menu() {
    click "$(main_window)" 61 13 # File
    xdotool key Up Return        # its last entry: Exit
}
close_case() {
    local how=$1 close=$2
    start_with_minibar
    expect_no_gl_driver
    expect_no_plot_library
    $close
    confirm_and_expect_clean_exit "$how"
}

close_case "close button" close_by_button
close_case "File > Exit" close_by_menu

echo "PASS: closed clean twice"

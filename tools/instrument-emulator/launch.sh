# Sourced by the run command and its test: starts the instrument emulator program and
# waits for the emulator itself, not for whatever answers on its port.
#
# start_emulator PROGRAM PORT [LOG [OPTION...]]
#   Starts PROGRAM on 127.0.0.1:PORT (0 picks a free port), with the OPTIONs given (such
#   as --trace), in the background and waits
#   until it says it listens. Sets emulator_pid and emulator_port (the port it listens
#   on). Its output goes to LOG, which stays; without LOG to a temporary file that
#   stop_emulator removes once the emulator has ended. When it cannot listen, its own
#   message goes to standard error and the status is 1; nothing is left running.
# stop_emulator
#   Ends the emulator started last and waits for it.

start_emulator() {
    local program=$1 port=$2 log=${3:-}
    shift $(($# < 3 ? $# : 3))
    emulator_pid=
    emulator_port=
    emulator_temp_log=
    if [ -z "$log" ]; then
        log=$(mktemp)
        emulator_temp_log=$log
    fi
    "$program" "$port" "$@" >"$log" 2>&1 &
    emulator_pid=$!
    local _
    for _ in $(seq 100); do
        # The program writes its line in one piece once the port is bound.
        emulator_port=$(sed -n 's/^instrument emulator listening on 127\.0\.0\.1:\([0-9][0-9]*\)$/\1/p' "$log")
        if [ -n "$emulator_port" ]; then
            return 0
        fi
        if ! kill -0 "$emulator_pid" 2>/dev/null; then
            wait "$emulator_pid" 2>/dev/null || true
            echo "The instrument emulator did not start:" >&2
            cat "$log" >&2
            emulator_pid=
            remove_emulator_log
            return 1
        fi
        sleep 0.1
    done
    echo "The instrument emulator did not report listening within 10 s:" >&2
    cat "$log" >&2
    stop_emulator
    return 1
}

stop_emulator() {
    if [ -n "${emulator_pid:-}" ]; then
        kill "$emulator_pid" 2>/dev/null || true
        wait "$emulator_pid" 2>/dev/null || true
        emulator_pid=
    fi
    remove_emulator_log
}

remove_emulator_log() {
    if [ -n "${emulator_temp_log:-}" ]; then
        rm -f "$emulator_temp_log"
        emulator_temp_log=
    fi
}

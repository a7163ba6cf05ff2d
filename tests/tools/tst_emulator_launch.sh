# The run command's emulator launch: it waits for the emulator itself, takes any port,
# and stops with the emulator's own message when the port is taken.
set -u
source "$1"
program=$2
passed=0
failed=0
check() {
    if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL: $*" >&2; fi
}

start_emulator "$program" 0
check test $? -eq 0
check test "${emulator_port:-0}" -gt 0
first_pid=$emulator_pid
first_port=$emulator_port
check bash -c "exec 3<>/dev/tcp/127.0.0.1/$first_port"
# The emulator's output stays readable while it runs.
first_log=$emulator_temp_log
check test -f "$first_log"

# The port is taken by another program: the launch fails with the reason.
message=$(start_emulator "$program" "$first_port" 2>&1)
status=$?
check test "$status" -eq 1
check grep -q "cannot listen on 127.0.0.1:$first_port: Address already in use" <<<"$message"

emulator_pid=$first_pid
stop_emulator
check test -z "$emulator_pid"
check test ! -e "$first_log"

# A log named by the caller is kept after the run.
named_log=$(mktemp)
start_emulator "$program" 0 "$named_log"
check test $? -eq 0
stop_emulator
check grep -q "^instrument emulator listening on 127.0.0.1:" "$named_log"
rm -f "$named_log"

echo "$passed passed, $failed failed"
test "$failed" -eq 0

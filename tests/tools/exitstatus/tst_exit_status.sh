#!/usr/bin/env bash
# How the suite's programs are judged, on the fixtures of this folder's CMakeLists.txt
# run through CTest: a failing status fails the test whatever the program printed; a
# skipped case, however reached, shows as not run, or fails with MUST_RUN as in CI; what
# QtTest passes over without failing (a public slot, a data function without rows, a
# blacklisted failure) fails. The private-network launcher without the right to make a
# network, a fuzz replay with nothing to replay and a display test without a display
# end as not run and say why. Every test of the build is registered under that rule.
#
# tst_exit_status.sh CTEST FIXTURE_DIR MUST_RUN(0|1) PRIVATE_NETWORK REPLAY_PROGRAM BUILD_DIR REGISTRATIONS
set -u
ctest=$1
fixtures=$2
must_run=$3
launcher=$4
replay=$5
build=$6
registrations=$7
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod a+rx "$work"

failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}
# CTest's verdict on a fixture: Passed, Failed or Skipped; and, where given, a line its
# run prints, which shows that the fixture holds what it is about.
expect() {
    local name=exitstatus_fixture_$1 wanted=$2 shown=${3:-} got
    "$ctest" --test-dir "$fixtures" -C ExitStatusFixture -R "^$name\$" -V >"$work/$1.log" 2>&1
    got=$(sed -n "s/.*Test *#[0-9]*: $name .*\(Passed\|Failed\|Skipped\).*/\1/p" "$work/$1.log")
    [ "$got" = "$wanted" ] || fail "$1: CTest says '$got', expected '$wanted'; its run:$(printf '\n'; cat "$work/$1.log")"
    [ -z "$shown" ] || grep -q -- "$shown" "$work/$1.log" ||
        fail "$1: its run does not show '$shown':$(printf '\n'; cat "$work/$1.log")"
}
# A program's status and output, in $status and $output.
run() {
    output=$("$@" 2>&1)
    status=$?
}

not_run=Skipped
[ "$must_run" = 1 ] && not_run=Failed
expect pass Passed
expect skip "$not_run"
expect skip_then_report Failed
expect skip_in_library "$not_run" "skipped inside a shared library"
expect no_display "$not_run" "Not run: no-xvfb-here is not installed"
expect public_slot Failed "not run as tests: neverRun"
expect no_rows Failed "withoutRows_data made no rows"
expect blacklist Failed "BFAIL"

"$(dirname "$ctest")/cmake" -DCTEST="$ctest" -DBUILD="$build" -DMUST_RUN="$must_run" -P "$registrations" \
    >"$work/registrations.log" 2>&1 || fail "tests registered outside the rule:$(printf '\n'; cat "$work/registrations.log")"

# The short bench pass counts a bench as run by its figures, not by any number it printed.
bench_pass="$(dirname "$0")/../../../bench/run-short.sh"
printf 'error: could not open file 1 of 3\n' >"$work/bench-error.out"
printf '  full TCP path       :       123456 messages/s  (0.52 of the parser alone)\n' >"$work/bench-figures.out"
bash "$bench_pass" --judge bench_scpi "$work/bench-error.out" &&
    fail "the short bench pass takes an error message that holds a number for a bench's figures"
bash "$bench_pass" --judge bench_scpi "$work/bench-figures.out" ||
    fail "the short bench pass does not take bench_scpi's figures"

# A folder of saved inputs that holds only the file that keeps it in git.
mkdir "$work/no-inputs"
touch "$work/no-inputs/.gitkeep"
run "$replay" "$work/no-inputs"
[ "$status" = 77 ] && grep -q "Not run: no saved inputs" <<<"$output" ||
    fail "a replay of an empty folder ended with $status: $output"

# As the unmapped user of a user namespace, which may make neither a network nor a
# user namespace; from a folder that user may enter.
cp "$launcher" "$work/private-network"
if unshare --user true 2>/dev/null; then
    run unshare --user "$work/private-network" /bin/true
    [ "$status" = 77 ] && grep -q "Not run: no network of its own" <<<"$output" ||
        fail "the launcher without a network of its own ended with $status: $output"
else
    echo "No user namespace to be had here: the launcher's refusal was not checked."
    [ "$failed" = 0 ] && exit 77
fi

[ "$failed" = 0 ] && echo "PASS"
exit "$failed"

#!/usr/bin/env bash
# How the suite's programs are judged, on the fixtures of this folder's CMakeLists.txt
# run through CTest: a failing status fails the test whatever the program printed; a
# skipped case shows as not run, or fails with MUST_RUN as in CI. The private-network
# launcher without the right to make a network, and a fuzz replay with nothing to
# replay, end as not run and say why.
#
# tst_exit_status.sh CTEST FIXTURE_DIR MUST_RUN(0|1) PRIVATE_NETWORK REPLAY_PROGRAM
set -u
ctest=$1
fixtures=$2
must_run=$3
launcher=$4
replay=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod a+rx "$work"

failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}
# CTest's verdict on a fixture: Passed, Failed or Skipped.
expect() {
    local name=exitstatus_fixture_$1 wanted=$2 got
    "$ctest" --test-dir "$fixtures" -C ExitStatusFixture -R "^$name\$" --output-on-failure >"$work/$1.log" 2>&1
    got=$(sed -n "s/.*Test *#[0-9]*: $name .*\(Passed\|Failed\|Skipped\).*/\1/p" "$work/$1.log")
    [ "$got" = "$wanted" ] || fail "$1: CTest says '$got', expected '$wanted'; its run:$(printf '\n'; cat "$work/$1.log")"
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

mkdir "$work/no-inputs"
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

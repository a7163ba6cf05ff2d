#!/usr/bin/env bash
# How the suite's programs are judged, on the fixtures of this folder's CMakeLists.txt
# run through CTest: a failing status fails the test whatever the program printed; a
# skipped case, however reached, shows as not run, or fails with MUST_RUN as in CI; what
# QtTest passes over without failing (a public slot, a data function without rows, a
# blacklisted failure) fails. The private-network launcher without the right to make a
# network, a fuzz replay with nothing to replay and a display test without a display
# end as not run and say why. A program counts only when QtTest reached its totals: one
# that exits 0 in the middle of a test function, or whose main drops qExec's failing
# result, fails. None leaves its configuration folder behind, however it ends.
# Every test of the build is registered under that rule, in both ways the suite is
# configured, and every test source is built and run: shown on small projects of
# fixtures, configured here, that break it, then checked on this build.
#
# tst_exit_status.sh CTEST FIXTURE_DIR MUST_RUN(0|1) PRIVATE_NETWORK REPLAY_PROGRAM BUILD_DIR REGISTRATIONS
#                    BUILT_SOURCES SOURCE_DIR GENERATOR
set -u
ctest=$1
fixtures=$2
must_run=$3
launcher=$4
replay=$5
build=$6
registrations=$7
built_sources=$8
source_dir=$9
generator=${10}
cmake="$(dirname "$ctest")/cmake"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod a+rx "$work"

failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}
# CTest's verdict on a fixture: Passed, Failed, Skipped or Subprocess aborted; and, where
# given, a line its run prints, which shows that the fixture holds what it is about. The
# fixtures share a temporary folder of their own, which they leave as they found it.
mkdir "$work/tmp"
expect() {
    local name=exitstatus_fixture_$1 wanted=$2 shown=${3:-} got
    TMPDIR="$work/tmp" "$ctest" --test-dir "$fixtures" -C ExitStatusFixture -R "^$name\$" -V >"$work/$1.log" 2>&1
    got=$(sed -n "s/.*Test *#[0-9]*: $name .*\(Passed\|Failed\|Skipped\|Subprocess aborted\).*/\1/p" "$work/$1.log")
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

expect exit_midway Failed "ended before QtTest reached its totals"
expect drops_result Failed "a failing case"
expect crash "Subprocess aborted"
# A process that ends without its folder's owner (a crash) leaves the removal to a
# process of its own, which may still be at it.
for _ in $(seq 200); do
    [ -z "$(ls -A "$work/tmp")" ] && break
    sleep 0.1
done
left=$(ls -A "$work/tmp")
[ -z "$left" ] || fail "the fixtures left in their temporary folder:$(printf '\n%s' "$left")"

# A project of one test, registered as CASE says, configured with MUST_RUN: whether the
# registration check takes it ("taken") or not ("refused", with a line that says why).
registration() {
    local case=$1 mode=$2 wanted=$3 shown=${4:-} project="$work/registration-$1-$2" got=taken
    mkdir -p "$project/tests"
    touch "$project/tests/built.cpp"
    [ "$case" != unbuilt ] || touch "$project/tests/unbuilt.cpp"
    cat >"$project/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.20)
project(RegistrationFixture NONE)
list(APPEND CMAKE_MODULE_PATH "$source_dir/cmake")
include(KestravaHelpers)
include(KestravaTestSources)
enable_testing()
add_custom_target(built SOURCES tests/built.cpp)
if("$case" STREQUAL plain)
    add_test(NAME fixture COMMAND true)
else()
    kestrava_add_test_command(fixture COMMAND true)
endif()
if("$case" STREQUAL disabled)
    set_tests_properties(fixture PROPERTIES DISABLED TRUE)
endif()
kestrava_write_built_sources("\${CMAKE_BINARY_DIR}/built-sources.txt")
EOF
    if ! "$cmake" -S "$project" -B "$project/build" -G "$generator" -DKESTRAVA_TESTS_MUST_RUN="$mode" \
        >"$project.configure.log" 2>&1; then
        fail "registration fixture $case could not be configured:$(printf '\n'; cat "$project.configure.log")"
        return
    fi
    "$cmake" -DCTEST="$ctest" -DBUILD="$project/build" -DMUST_RUN="$mode" -DSOURCES="$project/build/built-sources.txt" \
        -DTESTS="$project/tests" -P "$registrations" >"$project.log" 2>&1 || got=refused
    [ "$got" = "$wanted" ] || fail "registration $case with MUST_RUN $mode: $got, expected $wanted:$(printf '\n'; cat "$project.log")"
    [ -z "$shown" ] || grep -q -- "$shown" "$project.log" ||
        fail "registration $case with MUST_RUN $mode does not show '$shown':$(printf '\n'; cat "$project.log")"
}
for mode in 0 1; do
    registration rule $mode taken
    registration plain $mode refused "registered outside kestrava_add_test_command"
done
registration disabled 0 taken
registration disabled 1 refused "DISABLED"
registration unbuilt "$must_run" refused "unbuilt.cpp: built into no program"

"$cmake" -DCTEST="$ctest" -DBUILD="$build" -DMUST_RUN="$must_run" -DSOURCES="$built_sources" \
    -DTESTS="$source_dir/tests" -P "$registrations" >"$work/registrations.log" 2>&1 ||
    fail "tests registered outside the rule, or test sources not run:$(printf '\n'; cat "$work/registrations.log")"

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

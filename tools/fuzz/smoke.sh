#!/usr/bin/env bash
# Runs every fuzz target of a -DKESTRAVA_FUZZ=ON build for a while, starting from
# its saved inputs, a few targets at a time, with its dictionary where it has one (the
# *.dict file beside its regressions folder).
#   tools/fuzz/smoke.sh [seconds per target (10)] [build folder (build-fuzz)] [parallel runs (2)]
# What a run adds to a corpus stays in <build folder>/fuzz-corpus/ for the next run.
# A finding fails the run; its input lands in <build folder>/fuzz-findings/ and belongs,
# once fixed, in the target's regressions folder under tests/fuzz/.
set -euo pipefail

seconds=${1:-10}
build_dir=${2:-build-fuzz}
jobs=${3:-2}

shopt -s nullglob
seeds=("$build_dir"/fuzz/*.seeds)
if [ ${#seeds[@]} -eq 0 ]; then
    echo "no fuzz targets in $build_dir/fuzz: configure with -DKESTRAVA_FUZZ=ON (CC=clang CXX=clang++) and build" >&2
    exit 2
fi
mkdir -p "$build_dir/fuzz-findings" "$build_dir/fuzz-corpus"

run_one() {
    local seeds=$1 seconds=$2 build_dir=$3
    local target=${seeds%.seeds}
    local name
    name=$(basename "$target")
    local corpus="$build_dir/fuzz-corpus/$name"
    local log="$build_dir/fuzz-findings/$name.log"
    if [ ! -x "$target" ]; then
        echo "$name: not built (cmake --build $build_dir --target fuzz_targets)"
        return 1
    fi
    local regressions
    regressions=$(cat "$seeds")
    # The target's dictionary, where it has one: the *.dict file beside its saved inputs.
    local dict dict_args=() used=""
    for dict in "$(dirname "$regressions")"/*.dict; do
        [ -f "$dict" ] || continue
        [ ${#dict_args[@]} -eq 0 ] || { echo "$name: more than one dictionary beside $regressions"; return 1; }
        dict_args=(-dict="$dict")
        used=" (dictionary $(basename "$dict"))"
    done
    mkdir -p "$corpus"
    if "$target" -max_total_time="$seconds" -timeout=30 -artifact_prefix="$build_dir/fuzz-findings/$name-" \
        "${dict_args[@]}" "$corpus" "$regressions" >"$log" 2>&1; then
        echo "$name: $(grep -Eo 'Done [0-9]+ runs in [0-9]+ second' "$log" | tail -1 | sed 's/ second/ s/') without a finding$used"
    else
        echo "$name: FINDING (see $log)"
        tail -n 30 "$log"
        return 1
    fi
}
export -f run_one

printf '%s\n' "${seeds[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {} "$seconds" "$build_dir"

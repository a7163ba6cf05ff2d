#!/usr/bin/env bash
# Every file moc wrote for the build through its launcher (cmake/moc-project-includes.sh.in,
# which drops the compiler's include folders) is byte for byte what moc writes when called
# directly with the arguments AUTOMOC gave the launcher, kept beside each output.
# Usage: tst_mocoutputs.sh MOC BUILD_FOLDER [STEP [FIRST]]
#   STEP n: a sample. Every output whose class has a signal, slot or property of a type
#   moc does not know by itself (0x80000000 in its tables): only there does what moc read
#   through the include folders (which classes are QObjects, so that it registers
#   pointers to them) change what it writes; of the others, every n-th from the
#   FIRST-th (0 the first). Every output must still have its call's record.
set -u
moc=$1
build_dir=$2
step=${3:-1}
first=${4:-0}

# Runs moc on one call's kept arguments, writing beside the build's output (the output's
# folder is part of what moc writes), and prints the output when the two differ.
compare() {
    local record=$1 output=${1%.args} direct=${1%.args}.direct args=() i status=0
    mapfile -d '' args <"$record"
    for ((i = 0; i + 1 < ${#args[@]}; i++)); do
        [[ ${args[i]} == -o ]] && args[i + 1]=$direct
    done
    if ! "$moc" "${args[@]}" 2>/dev/null; then
        echo "moc failed: $output"
        status=1
    elif ! cmp -s "$output" "$direct"; then
        echo "differs: $output"
        diff "$output" "$direct" | head -20
        status=1
    fi
    rm -f "$direct" "$direct.d"
    return $status
}
export -f compare
export moc

# The outputs of this build's targets (an output of a target renamed, or of a header that
# no longer needs moc, stays behind, unused): the headers' that each target's compiled
# mocs_compilation.cpp includes, and the sources' in its include folder.
outputs=$(sed -n 's/^ *"file": *"\(.*_autogen\/mocs_compilation\.cpp\)",\{0,1\} *$/\1/p' \
        "$build_dir/compile_commands.json" | sed 's/\\\(["\\]\)/\1/g' | while IFS= read -r list; do
    sed -n 's/^#include "\(.*\)"$/\1/p' "$list" | while IFS= read -r name; do
        printf '%s\n' "${list%/*}/$name"
    done
    find "${list%/*}/include" -name '*.moc' 2>/dev/null
done)
if [[ -z $outputs ]]; then
    echo "no moc output found in $build_dir"
    exit 1
fi
unrecorded=$(while IFS= read -r output; do [[ -f $output.args ]] || printf '%s\n' "$output"; done <<<"$outputs")
# One grep for all of them: a process per output cost more than the rest of the listing.
typed=$(while IFS= read -r output; do printf '%s\0' "$output"; done <<<"$outputs" |
    xargs -0 -r grep -l -F -- '0x80000000 |' 2>/dev/null)
outputs=$(awk -v step="$step" -v first="$first" '
    FNR == NR { typed[$0] = 1; next }
    $0 in typed { print; next }
    { n++ }
    n - 1 >= first && (n - 1 - first) % step == 0 { print }' <(printf '%s\n' "$typed") <(printf '%s\n' "$outputs"))
if [[ -n $unrecorded ]]; then
    echo "moc outputs written without the launcher's record of their call:"
    echo "$unrecorded"
    exit 1
fi
# On half the cores: CTest runs other tests beside this one.
jobs=$(($(nproc) / 2))
differing=$(while IFS= read -r output; do printf '%s\0' "$output.args"; done <<<"$outputs" |
    xargs -0 -r -n 1 -P "$((jobs > 0 ? jobs : 1))" bash -c 'compare "$1"' _)
if [[ -n $differing ]]; then
    echo "moc's outputs through the launcher that differ from a direct call's:"
    echo "$differing"
    exit 1
fi
echo "$(wc -l <<<"$outputs") moc outputs, each the same as a direct call's"

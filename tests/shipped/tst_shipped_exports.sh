#!/usr/bin/env bash
# No test seam in the interface of what ships. A seam is what the tests' copy of the
# device library adds to the shipped one: each symbol the seam objects define (strong,
# not the weak copies of inline code they share with everything). Every library, plugin
# and program of the build's bin folder is read with nm -D, and one that defines such a
# symbol fails the check, naming it, whatever the seam is called. Seams of other
# libraries have no objects of their own: for them a name made for tests
# (SetWaitClockForTesting, a *_for_testing hook) fails it too.
# Usage: tst_shipped_exports.sh NM BIN_FOLDER SEAM_OBJECT...
set -u
nm=$1
bin=$2
shift 2
pattern='for_?testing|testing_?seam|test_?seam|test_?hook'

# CTest hands the objects over as one list.
objects=()
for argument in "$@"; do
    IFS=';' read -ra listed <<<"$argument"
    objects+=("${listed[@]}")
done
# The seams: mangled names, one a line.
seams=$(for object in "${objects[@]}"; do
    "$nm" --defined-only -g "$object" || echo "cannot read $object" >&2
done | awk '$2 ~ /^[TDBR]$/ { print $3 }' | sort -u)
if [[ -z $seams ]]; then
    echo "the seam objects define no symbol: ${objects[*]}"
    exit 1
fi

read=0
found=0
while IFS= read -r -d '' file; do
    # Only ELF files: scripts, limits files and images lie there too.
    [[ $(head -c 4 "$file" | od -An -c | tr -d ' ') == '177ELF' ]] || continue
    if ! symbols=$("$nm" -D --defined-only "$file" 2>&1); then
        echo "cannot read the dynamic symbols of $file: $symbols"
        exit 1
    fi
    read=$((read + 1))
    exported=$(awk '{ print $NF }' <<<"$symbols" | sort -u | comm -12 - <(echo "$seams"))
    named=$(c++filt <<<"$symbols" | grep -Ei "$pattern")
    if [[ -n $exported || -n $named ]]; then
        echo "$file exports a testing symbol:"
        [[ -z $exported ]] || c++filt <<<"$exported"
        [[ -z $named ]] || echo "$named"
        found=$((found + 1))
    fi
done < <(find "$bin" -type f -print0)

# A folder without binaries would pass without reading anything.
if ((read == 0)); then
    echo "no library or program read in $bin"
    exit 1
fi
echo "read $read binaries of $bin against $(wc -l <<<"$seams") seams: $found export a testing symbol"
((found == 0))

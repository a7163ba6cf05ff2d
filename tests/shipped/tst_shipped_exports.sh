#!/usr/bin/env bash
# No test seam in the interface of what ships: every library, plugin and program of the
# build's bin folder is read with nm -D, and a defined dynamic symbol named as one made
# for tests fails the check, naming it. Tests reach their seams through a build of their
# own (build/tests), which is not read here.
# Usage: tst_shipped_exports.sh NM BIN_FOLDER
set -u
nm=$1
bin=$2
# Seams are named for tests: SetWaitClockForTesting, a *_for_testing hook, a test seam.
pattern='for_?testing|testing_?seam|test_?seam|test_?hook'

read=0
found=0
while IFS= read -r -d '' file; do
    # Only ELF files: scripts, limits files and images lie there too.
    [[ $(head -c 4 "$file" | od -An -c | tr -d ' ') == '177ELF' ]] || continue
    if ! symbols=$("$nm" -D -C --defined-only "$file" 2>&1); then
        echo "cannot read the dynamic symbols of $file: $symbols"
        exit 1
    fi
    read=$((read + 1))
    seams=$(grep -Ei "$pattern" <<<"$symbols")
    if [[ -n $seams ]]; then
        echo "$file exports a testing symbol:"
        echo "$seams"
        found=$((found + 1))
    fi
done < <(find "$bin" -type f -print0)

# A folder without binaries would pass without reading anything.
if ((read == 0)); then
    echo "no library or program read in $bin"
    exit 1
fi
echo "read $read binaries of $bin: $found export a testing symbol"
((found == 0))

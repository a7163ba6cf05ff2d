#!/usr/bin/env bash
# A failing test's location ("Loc:") names its source by the path QTest was given,
# __FILE__: each test program's names of its own sources, and of the test helpers it was
# built with, are paths from the tree's root that exist there, never a folder of the
# clone whose build filled the compiler cache. The program's own source and the helper
# given with it are among them.
# Usage: tst_failurelocations.sh SOURCE_FOLDER BUILD_FOLDER all|own (PROGRAM SOURCE HELPER)...
# (own: only the program's own and its helper's names are checked, where a sanitizer's
# strings name every unit as the compiler was given it.)
set -u
source_dir=$1
build_dir=$2
which_names=$3
shift 3
failed=0
while [ $# -ge 3 ]; do
    program=$1
    own=("$2" "$3")
    shift 3
    # The program's constant strings, where __FILE__ goes (the debug information names
    # its sources apart: tst_debugsources).
    names=$(readelf -p .rodata "$program" | sed -n 's/^ *\[ *[0-9a-f]*\]  //p' |
        grep -E '^[^ ]*\.(cpp|h)$' | grep -E '(^|/)(tests|tools)/' | sort -u)
    wrong=0
    for source in "${own[@]}"; do
        grep -qxF "$source" <<<"$names" || wrong=1
    done
    if [ "$which_names" = all ]; then
        while IFS= read -r name; do
            # Nor a folder of this build, whatever follows it.
            if [[ $name == /* || $name == *"$build_dir/"* ]] || [ ! -f "$source_dir/$name" ]; then
                wrong=1
            fi
        done <<<"$names"
    fi
    if [ "$wrong" = 1 ]; then
        echo "${program##*/} should name ${own[*]} from the tree's root; it names:"
        echo "$names"
        failed=1
    fi
done
[ "$failed" = 0 ] && echo "the test programs name their sources from the tree's root"
exit $failed

#!/usr/bin/env bash
# gdb, run from a folder outside the tree with the build's sources.gdb, lists the source
# lines of a source compiled in a batch (applytracker.cpp, in the Core plugin the
# program loads) and of one compiled alone (awgnkind.cpp, in the VYRN plugin): the debug
# information names sources relative to a folder that file tells gdb.
# Usage: tst_debugsources.sh SOURCE_FOLDER BUILD_FOLDER
set -u
source_dir=$1
build_dir=$2
if ! command -v gdb >/dev/null; then
    echo "gdb is not installed (tools/install-deps.sh installs it)"
    exit 77
fi
elsewhere=$(mktemp -d)
trap 'rm -rf "$elsewhere"' EXIT
cd "$elsewhere" || exit 1

failed=0
# plugin, source (from the tree's root)
for case in "Core src/plugins/core/txpipeline/applytracker.cpp" \
            "VYRN src/plugins/vyrn/modulation/awgn/awgnkind.cpp"; do
    read -r plugin source <<<"$case"
    # The first line that defines a function: text no other source's line shares.
    line=$(grep -nm1 '^[A-Za-z].*(' "$source_dir/$source" | cut -d: -f1)
    expected=$(sed -n "${line}p" "$source_dir/$source")
    # gdb splits a command's words as a shell does, backslashes and quotes too.
    printf -v library '%q' "$build_dir/bin/plugins/lib$plugin.so"
    listed=$(gdb -nx -batch -x "$build_dir/sources.gdb" -ex "add-symbol-file $library" \
        -ex "list ${source##*/}:$line,$line" "$build_dir/bin/kestrava" 2>&1)
    if ! grep -qxF "$line	$expected" <<<"$listed"; then
        echo "gdb in $elsewhere did not list line $line of $source:"
        echo "$listed"
        failed=1
    fi
done
[[ $failed == 0 ]] && echo "gdb lists the sources from another folder"
exit $failed

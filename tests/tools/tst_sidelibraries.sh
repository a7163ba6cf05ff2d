#!/usr/bin/env bash
# Building a target builds what it opens at run time: a plugin the side libraries it
# loads when first needed (`ninja VYRN` builds VYRNSpectrum), the device library its
# modulation library, the program every plugin and the helper it starts. A library name
# the sources open that is not listed below fails, and so does a plugin of the build
# the program would not build.
# Usage: tst_sidelibraries.sh NINJA SOURCE_FOLDER BUILD_FOLDER
set -u
ninja=$1
source_dir=$2
build_dir=$3

plugins=$(cd "$build_dir/bin/plugins" && ls -- *.so)
# A target, then the files building it must build.
opens=(
    "Core libCoreNetwork.so"
    "VYRN libVYRNSpectrum.so"
    "Corvane libCorvaneViewer.so"
    "dorvik libTallisk.so"
    "kestrava KestravaMiniBar.exe libVYRNSpectrum.so libCorvaneViewer.so libCoreNetwork.so $(echo $plugins)"
)

# The names the sources' code (not their comments) opens.
opened=$(grep -rhE '^[^/]*"lib[A-Za-z0-9_]+\.so"' "$source_dir/src" | grep -oE '"lib[A-Za-z0-9_]+\.so"' | tr -d '"' | sort -u)
failed=0
for name in $opened; do
    if ! printf '%s\n' "${opens[@]}" | tr ' ' '\n' | grep -qxF "$name"; then
        echo "$name is opened at run time, but no target here is checked to build it"
        failed=1
    fi
done

for entry in "${opens[@]}"; do
    read -r target files <<<"$entry"
    # The files that building the target writes, by the commands' "-o" arguments.
    written=$("$ninja" -C "$build_dir" -t commands "$target" | awk '{
        for (i = 1; i < NF; i++)
            if ($i == "-o") { n = split($(i + 1), parts, "/"); print parts[n] }
    }' | sort -u)
    for file in $files; do
        if ! grep -qxF "$file" <<<"$written"; then
            echo "building $target does not build $file, which it opens at run time"
            failed=1
        fi
    done
done
[[ $failed == 0 ]] && echo "every target builds what it opens at run time"
exit $failed

#!/usr/bin/env bash
# No unit's compile command holds the source tree's or the build's folder in a macro's
# value: the compiler cache makes the paths it is given as arguments relative to the base
# folder, but not one inside a define, so such a unit would miss the cache for a build of
# the same commit in another folder (CI's fresh clone, a second build folder). A test
# finds those paths when it runs (tools/testsupport/buildfolders.h).
# Folders are matched as regular expressions; the build's own hold no special characters.
# Usage: tst_compilecommands.sh COMPILE_COMMANDS_JSON SOURCE_FOLDER BUILD_FOLDER
set -u
commands=$1
source_dir=$2
build_dir=$3
if [[ ! -s $commands ]]; then
    echo "no compile commands in $commands"
    exit 1
fi
# Each entry holds its "command" line, then its "file" line.
found=$(awk -v source="$source_dir" -v build="$build_dir" '
    /"command":/ {
        defines = ""
        n = split($0, words, " ")
        for (i = 1; i <= n; i++)
            if (words[i] ~ /^-D/ && (index(words[i], source) || index(words[i], build)))
                defines = defines " " words[i]
    }
    /"file":/ && defines != "" {
        file = $0
        sub(/^[^:]*: *"/, "", file)
        sub(/",? *$/, "", file)
        print file ":" defines
        defines = ""
    }
' "$commands")
if [[ -n $found ]]; then
    echo "units whose defines name a folder of this build:"
    echo "$found"
    exit 1
fi
# Nor does a unit's file (a batch of sources above all) or a file moc wrote include a file
# by its absolute path: that path stays in the text the cache hashes and in the
# preprocessed output.
units=$(sed -n 's/^ *"file": *"\(.*\)",\{0,1\} *$/\1/p' "$commands")
generated=$(find "$build_dir" -path '*_autogen/*' -type f \( -name '*.cpp' -o -name '*.moc' -o -name '*.h' \))
absolute=$(printf '%s\n%s\n' "$units" "$generated" | sort -u | xargs -r -d '\n' grep -sHnE \
    "^[[:space:]]*#[[:space:]]*include[[:space:]]*[\"<]($source_dir|$build_dir)/")
if [[ -n $absolute ]]; then
    echo "files that include a file of this build by its absolute path:"
    echo "$absolute"
    exit 1
fi
echo "$(grep -c '"file":' "$commands") units, none with a folder of this build in a define or an include"

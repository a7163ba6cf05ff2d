#!/usr/bin/env bash
# The build's compile_commands.json has an entry for every source compiled, those compiled
# inside a batch file (kestrava_relative_batches) too, so a language server reads each with
# its flags. No unit's compile command holds the source tree's or the build's folder in a
# macro's value: the compiler cache makes the paths it is given as arguments relative to
# the base folder, but not one inside a define, so such a unit would miss the cache for a
# build of the same commit in another folder (CI's fresh clone, a second build folder). A
# test finds those paths when it runs (tools/testsupport/buildfolders.h).
# Folders are matched as text, whatever characters they hold.
# Usage: tst_compilecommands.sh COMPILE_COMMANDS_JSON SOURCE_FOLDER BUILD_FOLDER
set -u
commands=$1
export SOURCE_DIR=$2 BUILD_DIR=$3
if [[ ! -s $commands ]]; then
    echo "no compile commands in $commands"
    exit 1
fi
# The units' files, one a line.
units=$(sed -n 's/^ *"file": *"\(.*\)",\{0,1\} *$/\1/p' "$commands" | sed 's/\\\(["\\]\)/\1/g')

# Each batch file's sources, by the paths its lines include them by, made whole without
# "." and ".." folders as the entries name them.
members=$(grep -E '_batches/batch_[0-9]+\.(c|cpp)$' <<<"$units" | while IFS= read -r batch; do
    sed -n 's/^#include "\(.*\)"$/\1/p' "$batch" | while IFS= read -r source; do
        [[ $source == /* ]] || source=${batch%/*}/$source
        printf '%s\n' "$source"
    done
done | xargs -r -d '\n' realpath -m -s --)
unlisted=$(grep -vxF -f <(printf '%s\n' "$units") <<<"$members")
if [[ -n $unlisted ]]; then
    echo "sources compiled in a batch without an entry of their own in $commands:"
    echo "$unlisted"
    exit 1
fi

# Each entry holds its "command" line, then its "file" line.
found=$(awk '
    BEGIN { source = ENVIRON["SOURCE_DIR"]; build = ENVIRON["BUILD_DIR"] }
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
generated=$(find "$BUILD_DIR" -path '*_autogen/*' -type f \( -name '*.cpp' -o -name '*.moc' -o -name '*.h' \))
absolute=$(printf '%s\n%s\n' "$units" "$generated" | sort -u | xargs -r -d '\n' awk '
    BEGIN { source = ENVIRON["SOURCE_DIR"] "/"; build = ENVIRON["BUILD_DIR"] "/" }
    /^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]/ {
        path = $0
        sub(/^[^"<]*["<]/, "", path)
        if (index(path, source) == 1 || index(path, build) == 1)
            print FILENAME ":" FNR ": " $0
    }' 2>/dev/null)
if [[ -n $absolute ]]; then
    echo "files that include a file of this build by its absolute path:"
    echo "$absolute"
    exit 1
fi
echo "$(wc -l <<<"$units") units, every batched source among them; none with a folder of this build in a define or an include"

#!/bin/sh
# A compile that parses only: no code is generated and no compiler cache is asked (a
# unit of one header alone hits it only for a commit built before). The object named
# by -o is left empty, so the build sees the unit done.
out=
previous=
for word in "$@"; do
    [ "$previous" = -o ] && out=$word
    previous=$word
done
"$@" -fsyntax-only || exit
[ -z "$out" ] || : >"$out"

#!/usr/bin/env bash
# The program exports each of the given functions (nm -D: T): fails, naming those that
# are missing, when one is not exported or nm cannot read the program.
#
# tst_updater_exports.sh NM PROGRAM FUNCTION...
set -u
nm=$1
program=$2
shift 2
if ! exported=$("$nm" -D --defined-only "$program"); then
    echo "FAIL: $nm could not read $program"
    exit 1
fi
missing=()
for function in "$@"; do
    grep -Eq "^[0-9a-f]+ T $function(@|$)" <<<"$exported" || missing+=("$function")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "FAIL: $program does not export: ${missing[*]}"
    exit 1
fi
echo "PASS: $# functions exported"

#!/usr/bin/env bash
# FFTW is a declared dependency of what ships: each library that transforms names an
# FFTW library among those it needs (readelf -d), so the loader refuses to start without
# it and a packager's tools find it.
# Usage: tst_shipped_fftw.sh READELF LIBRARY...
set -u
readelf=$1
shift
failed=0
for library in "$@"; do
    if ! dynamic=$("$readelf" -d "$library" 2>&1); then
        echo "cannot read $library: $dynamic"
        exit 1
    fi
    needed=$(grep -o 'Shared library: \[libfftw3[^]]*\]' <<<"$dynamic" | sed 's/.*\[\(.*\)\]/\1/' | tr '\n' ' ')
    if [[ -z $needed ]]; then
        echo "$library needs no FFTW library"
        failed=$((failed + 1))
    else
        echo "$library needs $needed"
    fi
done
(($# > 0)) || { echo "no library given"; exit 1; }
((failed == 0))

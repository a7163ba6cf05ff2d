#!/usr/bin/env bash
# Writes theme.css and theme_light.css from theme.css.in with the theme colours
# (the same values as ThemeManager's palette and the plots' trace colours). Run
# after changing either. theme.css.in is the only source: never edit the sheets.
#   make_css.sh [OUTDIR]   (default: this folder)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${1:-$here}
mkdir -p "$out"

# fill OUTPUT KEY=VALUE...: theme.css.in with every @KEY@ replaced by its value.
fill() {
    local output=$1; shift
    local args=() pair
    for pair in "$@"; do
        args+=(-e "s/@${pair%%=*}@/${pair#*=}/g")
    done
    sed "${args[@]}" "$here/theme.css.in" > "$output"
    if grep -q '@[A-Z]*@' "$output"; then
        echo "make_css.sh: unfilled placeholder in $output: $(grep -o '@[A-Z]*@' "$output" | sort -u | tr '\n' ' ')" >&2
        exit 1
    fi
}

fill "$out/theme.css" NAME=dark SUFFIX= \
    BACKGROUND='#14171c' PANEL='#1b1f26' TEXT='#e8ecf0' SECONDARY='#9aa7b4' DISABLED='#949494' \
    BORDER='#3e4349' HIGHLIGHT='#3d9be9' BUTTON='#232830' BUTTONHOVER='#2b313b' PRESSED='#2f536c' \
    WARNING='#f0a020' MARKTEXT='#f5b040' ERROR='#ef5350' SELECTED='#2f536c' SELECTEDTEXT='#ffffff' LISTBASE='#1d2229' \
    CHECKEDTEXT='#ffffff' MODECHECKED='#2f536c' ALTERNATE='#232830' \
    TRACEI='rgb(232, 216, 61)' TRACEQ='rgb(35, 233, 255)'
fill "$out/theme_light.css" NAME=light SUFFIX=_light \
    BACKGROUND='#f4f2ef' PANEL='#ffffff' TEXT='#23282d' SECONDARY='#5b6570' DISABLED='#606060' \
    BORDER='#bab4af' HIGHLIGHT='#1f74c8' BUTTON='#e9e5e0' BUTTONHOVER='#dfdad4' PRESSED='#9fc6ec' \
    WARNING='#c77800' MARKTEXT='#7a4800' ERROR='#c62828' SELECTED='#cfe3f7' SELECTEDTEXT='#102030' LISTBASE='#ffffff' \
    CHECKEDTEXT='#0b3a66' MODECHECKED='#cfe3f3' ALTERNATE='#f6f4f1' \
    TRACEI='#F57C00' TRACEQ='#0288D1'

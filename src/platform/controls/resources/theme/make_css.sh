#!/usr/bin/env bash
# Writes theme.css and theme_light.css from theme.css.in with the theme colours
# (the same values as ThemeManager's palette). Run after changing either.
set -euo pipefail
cd "$(dirname "$0")"
fill() {
    sed -e "s/@NAME@/$1/g" -e "s/@SUFFIX@/$2/g" -e "s/@BACKGROUND@/$3/g" -e "s/@PANEL@/$4/g" \
        -e "s/@TEXT@/$5/g" -e "s/@SECONDARY@/$6/g" -e "s/@DISABLED@/$7/g" -e "s/@BORDER@/$8/g" \
        -e "s/@HIGHLIGHT@/$9/g" -e "s/@BUTTON@/${10}/g" -e "s/@BUTTONHOVER@/${11}/g" -e "s/@PRESSED@/${12}/g" \
        -e "s/@WARNING@/${13}/g" -e "s/@ERROR@/${14}/g" -e "s/@SELECTED@/${15}/g" -e "s/@SELECTEDTEXT@/${16}/g" \
        -e "s/@LISTBASE@/${17}/g" -e "s/@CHECKEDTEXT@/${18}/g" theme.css.in
}
fill dark "" "#14171c" "#1b1f26" "#e8ecf0" "#9aa7b4" "#949494" "#3e4349" "#3d9be9" "#232830" "#2b313b" \
    "#2f536c" "#f0a020" "#ef5350" "#2f536c" "#ffffff" "#1d2229" "#ffffff" > theme.css
fill light "_light" "#f4f2ef" "#ffffff" "#23282d" "#5b6570" "#6b6b6b" "#bab4af" "#1f74c8" "#e9e5e0" "#dfdad4" \
    "#9fc6ec" "#c77800" "#c62828" "#cfe3f7" "#102030" "#ffffff" "#0b3a66" > theme_light.css

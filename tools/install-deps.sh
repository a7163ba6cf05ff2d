#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing need.
# Idempotent: does nothing when every package is already there.
set -euo pipefail

packages=(
    build-essential cmake ninja-build ccache pkg-config
    qtbase5-dev qtbase5-dev-tools qttools5-dev-tools libqt5svg5-dev
    libasio-dev libqcustomplot-dev libusb-1.0-0-dev zlib1g-dev libquazip1-qt5-dev libfftw3-dev
    clang libclang-rt-14-dev
    iputils-ping
    # the test that lists sources in the debugger from another folder
    gdb
    # the test that runs the program on a real X display
    xvfb xdotool
    # where a shown box stands on an X display
    libxcb1-dev
    # the test of a box under a window manager
    openbox x11-utils
    # a font with the Chinese glyphs, for the views in Simplified Chinese
    fonts-wqy-microhei
    # Qt's own texts (standard buttons, file dialogs) in Simplified Chinese
    qttranslations5-l10n
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

echo "Installing: ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
    SUDO=sudo
else
    SUDO=
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"

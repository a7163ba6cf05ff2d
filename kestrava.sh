#!/usr/bin/env bash
# ./kestrava.sh run   installs what is missing, builds and starts the application
#                     beside the instrument emulator
# ./kestrava.sh test  installs what is missing, builds and runs every test
set -euo pipefail

cd "$(dirname "$0")"
command=${1:-}
case "$command" in
    run|test) ;;
    *) echo "usage: $0 run|test" >&2; exit 2 ;;
esac

bash tools/install-deps.sh

build_dir=${KESTRAVA_BUILD_DIR:-build}
jobs=$(nproc)
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${KESTRAVA_CMAKE_ARGS:-}
cmake --build "$build_dir" -j "$jobs"

if [ "$command" = test ]; then
    cd "$build_dir"
    exec ctest --output-on-failure -j "$jobs"
fi

platform=()
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display found: starting on the offscreen platform." >&2
    platform=(-platform offscreen)
fi
# The emulated instrument on 127.0.0.1:5000 stands in for real hardware. With no device
# connection stored yet, the emulator is recorded as the last Ethernet connection, so the
# application reopens it at start.
emulator_port=${KESTRAVA_EMULATOR_PORT:-5000}
device_ini="$build_dir/configuration/Device.ini"
if [ ! -s "$device_ini" ]; then
    mkdir -p "$(dirname "$device_ini")"
    printf '[Device]\nInterface=ETH\nAddress=127.0.0.1\nPort=%s\n' "$emulator_port" > "$device_ini"
fi
"$build_dir/bin/instrument-emulator" "$emulator_port" &
emulator_pid=$!
trap 'kill "$emulator_pid" 2>/dev/null || true; wait "$emulator_pid" 2>/dev/null || true' EXIT
for _ in $(seq 50); do
    (exec 3<>"/dev/tcp/127.0.0.1/$emulator_port") 2>/dev/null && break
    sleep 0.1
done
"$build_dir/bin/kestrava" "${platform[@]}" "${@:2}"

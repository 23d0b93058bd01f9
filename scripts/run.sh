#!/usr/bin/env bash
# Builds OrchardSweeper and starts it. Without a display it starts the program on
# a private Xvfb, waits for the window, saves a screenshot and prints where.
# Installs missing Debian packages first.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DORCHARD_BUILD_TESTS=OFF >/dev/null
cmake --build build/release --target orchardsweeper
bin=$PWD/build/release/orchardsweeper

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    exec "$bin" "$@"
fi

display=""
for n in $(seq 90 190); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=":$n"; break; fi
done
[ -n "$display" ] || { echo "No free X display number" >&2; exit 1; }

Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
app=""
cleanup() {
    # The program runs in its own process group with its session bus; end them all.
    [ -n "$app" ] && kill -- "-$app" 2>/dev/null || true
    kill "$xvfb" 2>/dev/null || true
}
trap cleanup EXIT
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done

export DISPLAY=$display
setsid dbus-run-session -- "$bin" "$@" </dev/null >/dev/null 2>&1 &
app=$!
if ! timeout 30 xdotool search --sync --onlyvisible --name '^OrchardSweeper' >/dev/null; then
    echo "The window did not appear within 30 seconds" >&2
    exit 1
fi
sleep 2
mkdir -p screenshots
shot=$PWD/screenshots/orchardsweeper.png
import -display "$display" -window root "$shot"
echo "OrchardSweeper is running on the virtual display $display."
echo "Screenshot: $shot"
if [ "${ORCHARD_KEEP_RUNNING:-0}" = 1 ]; then
    echo "Press Ctrl+C to stop it."
    wait "$app"
fi

#!/usr/bin/env bash
# Resident memory of the idle application (no model loaded): start bin/corvane in a private
# home on the offscreen platform, let start-up settle, and read VmRSS and VmHWM. There is no
# peer process to compare with, so the figure is given against the goal of 150 MB.
#   bench/idle_rss.sh [seconds to settle, default 5]
set -euo pipefail
cd "$(dirname "$0")/.."
settle=${1:-5}
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/config/Corvane"
echo '{"onboardingCompleted": true}' > "$home/config/Corvane/settings.json"
env -u DBUS_SESSION_BUS_ADDRESS QT_QPA_PLATFORM=offscreen XDG_DATA_HOME="$home/data" \
  XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home" build/bin/corvane >/dev/null 2>&1 &
pid=$!
sleep "$settle"
rss=$(awk '/VmRSS/ {print $2}' /proc/$pid/status)
hwm=$(awk '/VmHWM/ {print $2}' /proc/$pid/status)
kill "$pid"; wait "$pid" 2>/dev/null || true
printf 'idle RSS %.1f MB (peak %.1f MB), goal 150 MB\n' "$(echo "$rss/1024" | bc -l)" "$(echo "$hwm/1024" | bc -l)"

#!/usr/bin/env bash
# Without any display the program must stop at once with status 101 and say why.
set -u
app=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/run"
chmod 700 "$work/run"
set +e
env -u DISPLAY -u WAYLAND_DISPLAY HOME="$work/home" XDG_RUNTIME_DIR="$work/run" \
  XDG_DATA_HOME="$work/home/data" XDG_CONFIG_HOME="$work/home/config" XDG_CACHE_HOME="$work/home/cache" \
  timeout 30 "$app" >"$work/out" 2>"$work/err"
rc=$?
set -e
cat "$work/err" >&2
if [ "$rc" -ne 101 ]; then
  echo "FAIL: exit status $rc, expected 101" >&2
  exit 1
fi
if ! grep -q "running the application failed" "$work/err"; then
  echo "FAIL: the reason is missing from standard error" >&2
  exit 1
fi
echo "PASS: exit 101 without a display"

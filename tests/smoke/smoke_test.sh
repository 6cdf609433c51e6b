#!/usr/bin/env bash
# The real window under X: it opens as "Tessiva" at 1400x900, the page loads and calls the core,
# the page is a secure context (local storage that survives a restart, crypto, clipboard), the
# command channel, shell operations and events work, the window is not blank, and closing it
# ends the process with status 0; quick taps (press and release back to back, as touchpads send
# them) on the page's buttons are answered.
#
# Usage: smoke_test.sh <tessiva> <close_window> <tap>. Uses $DISPLAY when set, else starts its own Xvfb.
# Everything runs with a temporary HOME inside a private D-Bus session.
set -euo pipefail

skip() {
  if [ "${CI:-}" = "true" ]; then
    echo "FAIL: $*" >&2
    exit 1
  fi
  echo "SKIP: $*"
  exit 77
}

if [ "${1:-}" != "--inner" ]; then
  app=$(realpath "$1")
  closer=$(realpath "$2")
  tapper=$(realpath "$3")
  for tool in xdotool xwininfo import convert dbus-run-session; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
  done
  work=$(mktemp -d)
  xvfb_pid=""
  cleanup() {
    if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
    # A helper of the web view may still be writing its shader cache for a moment after the
    # session ended; the clean-up must not fail the test that already passed.
    local _
    for _ in 1 2 3 4 5 6 7 8 9 10; do
      rm -rf "$work" 2>/dev/null && return 0
      sleep 0.2
    done
    echo "warning: could not remove $work" >&2
  }
  trap cleanup EXIT
  if [ -z "${DISPLAY:-}" ]; then
    command -v Xvfb >/dev/null || skip "no DISPLAY and no Xvfb"
    Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
    xvfb_pid=$!
    for _ in $(seq 100); do
      [ -s "$work/display" ] && break
      sleep 0.1
    done
    [ -s "$work/display" ] || skip "Xvfb did not start: $(cat "$work/xvfb.log")"
    export DISPLAY=":$(head -n1 "$work/display")"
  fi
  mkdir -p "$work/home" "$work/run"
  chmod 700 "$work/run"
  set +e
  env -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS HOME="$work/home" XDG_RUNTIME_DIR="$work/run" \
    XDG_DATA_HOME="$work/home/data" XDG_CONFIG_HOME="$work/home/config" XDG_CACHE_HOME="$work/home/cache" \
    GDK_BACKEND=x11 NO_AT_BRIDGE=1 \
    dbus-run-session -- bash "$0" --inner "$app" "$closer" "$work" "$tapper"
  rc=$?
  set -e
  exit "$rc"
fi

# ---- inside the private session ----
app=$2
closer=$3
work=$4
tapper=$5

fail() {
  echo "FAIL: $*" >&2
  for f in "$work"/run*.err; do
    [ -f "$f" ] && { echo "--- $f" >&2; tail -n 60 "$f" >&2; }
  done
  exit 1
}

# The page lists saved connections at start, which reaches the credential store: give the session
# an unlocked keyring so that no password prompt opens over the window.
if command -v gnome-keyring-daemon >/dev/null; then
  eval "$(printf %s smoke | gnome-keyring-daemon --unlock --components=secrets)"
  export GNOME_KEYRING_CONTROL
fi

app_pid=""
stop_app() {
  if [ -n "$app_pid" ] && kill -0 "$app_pid" 2>/dev/null; then kill "$app_pid" 2>/dev/null || true; fi
}
trap stop_app EXIT

# Waits up to $2 seconds for pattern $1 in file $3.
wait_for_line() {
  local pattern=$1 seconds=$2 file=$3
  for _ in $(seq $((seconds * 10))); do
    grep -q -- "$pattern" "$file" 2>/dev/null && return 0
    kill -0 "$app_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# Starts the app with a test script run in the page once it has loaded; sets app_pid and window.
start_app() {
  local name=$1 script=$2
  TESSIVA_LOG=debug TESSIVA_LOG_STYLE=never TESSIVA_TEST_EVAL="$script" "$app" >"$work/$name.out" 2>"$work/$name.err" &
  app_pid=$!
  window=""
  for _ in $(seq 900); do
    window=$(xdotool search --all --pid "$app_pid" --onlyvisible --name '^Tessiva$' 2>/dev/null | head -n1 || true)
    [ -n "$window" ] && break
    kill -0 "$app_pid" 2>/dev/null || fail "$name: the program ended before its window appeared"
    sleep 0.1
  done
  [ -n "$window" ] || fail "$name: no window titled Tessiva"
}

close_app() {
  local name=$1
  "$closer" "$window"
  local rc=""
  for _ in $(seq 200); do
    if ! kill -0 "$app_pid" 2>/dev/null; then
      set +e
      wait "$app_pid"
      rc=$?
      set -e
      break
    fi
    sleep 0.1
  done
  [ -n "$rc" ] || fail "$name: the program did not end after its window was closed"
  [ "$rc" -eq 0 ] || fail "$name: exit status $rc after closing the window"
  app_pid=""
}

# First run: everything the page relies on, checked from inside the page.
read -r -d '' first_script <<'JS' || true
const fails = [];
const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tessiva;
if (!handler) return ["no message handler"];
let nextId = 9000;
const call = async (cmd, args) => {
  const id = nextId++;
  const text = await handler.postMessage(JSON.stringify({ id, cmd, args: args || {} }));
  if (typeof text !== "string") throw new Error("answer is not a string: " + typeof text);
  const answer = JSON.parse(text);
  if (answer.id !== id) fails.push(cmd + ": id " + answer.id + " instead of " + id);
  return answer;
};
if (location.href !== "tessiva://localhost/index.html") fails.push("location " + location.href);
if (!window.isSecureContext) fails.push("not a secure context");
const words = new Uint32Array(8);
crypto.getRandomValues(words);
if (words.every((w) => w === 0)) fails.push("getRandomValues gave zeros");
if (typeof crypto.randomUUID !== "function") fails.push("no crypto.randomUUID");
try { localStorage.setItem("tessiva-smoke", "kept across restarts"); } catch (e) { fails.push("localStorage: " + e); }
try {
  await navigator.clipboard.writeText("tessiva clipboard check");
  const back = await navigator.clipboard.readText();
  if (back !== "tessiva clipboard check") fails.push("clipboard read back " + JSON.stringify(back));
} catch (e) { fails.push("clipboard: " + e); }

let r = await call("get_logs");
if (!(r.ok === true && Array.isArray(r.value))) fails.push("get_logs " + JSON.stringify(r));
r = await call("check_installation_status");
if (!(r.ok === true && typeof r.value.needs_install === "boolean")) fails.push("check_installation_status " + JSON.stringify(r));
r = await call("no_such_command");
if (!(r.ok === false && r.error === "Command no_such_command not found")) fails.push("unknown command " + JSON.stringify(r));
r = await call("plugin:fs|read_file", { path: "/etc/hostname" });
if (!(r.ok === false && r.error === "operation not allowed: plugin:fs|read_file")) fails.push("fs read " + JSON.stringify(r));
r = await call("plugin:event|listen", { event: "connection-progress" });
if (!(r.ok === true && r.value === null)) fails.push("listen " + JSON.stringify(r));
r = await call("plugin:event|unlisten", { event: "connection-progress" });
if (!(r.ok === true && r.value === null)) fails.push("unlisten " + JSON.stringify(r));

// Events from a command running on a worker thread reach the page as text.
const seen = [];
const previous = window.__tessivaEvent;
window.__tessivaEvent = (text) => {
  seen.push(typeof text === "string" ? JSON.parse(text) : { notText: true });
  if (previous) previous(text);
};
r = await call("connect", { connectionId: "smoke-no-such-connection" });
if (!(r.ok === false && typeof r.error === "string")) fails.push("connect " + JSON.stringify(r));
for (let i = 0; i < 50 && !seen.length; i++) await new Promise((res) => setTimeout(res, 20));
const progress = seen.find((e) => e.event === "connection-progress");
if (!progress || progress.payload.phase !== "init") fails.push("events " + JSON.stringify(seen));
window.__tessivaEvent = previous;

// Packed files: an unknown path answers the start page; a script comes with its type.
try {
  const res = await fetch("/some/unknown/path");
  const body = await res.text();
  const type = res.headers.get("content-type") || "";
  if (!(res.ok && type.startsWith("text/html") && body === await (await fetch("/index.html")).text()))
    fails.push("fallback " + res.status + " " + type);
  const script = document.querySelector("script[src]");
  if (script) {
    const js = await fetch(script.src);
    if (!(js.headers.get("content-type") || "").startsWith("text/javascript")) fails.push("script type " + js.headers.get("content-type"));
  }
} catch (e) { fails.push("fetch: " + e); }

// Navigation away from the packed page is refused: the page (and this check) keeps running.
window.location.assign("https://example.invalid/elsewhere");
await new Promise((res) => setTimeout(res, 500));
if (location.href !== "tessiva://localhost/index.html") fails.push("navigated to " + location.href);
return fails;
JS

start_app run1 "$first_script"
geometry=$(xwininfo -id "$window")
width=$(awk '/Width:/ {print $2}' <<<"$geometry")
height=$(awk '/Height:/ {print $2}' <<<"$geometry")
[ "$width" = 1400 ] && [ "$height" = 900 ] || fail "window is ${width}x${height}, expected 1400x900"

wait_for_line "invoke check_installation_status" 60 "$work/run1.err" || fail "the page did not call check_installation_status"
wait_for_line "invoke plugin:event|listen" 60 "$work/run1.err" || fail "the page did not subscribe to events"
wait_for_line "test-eval" 60 "$work/run1.err" || fail "the in-page checks did not finish"
grep -q '^test-eval: \[\]$' "$work/run1.err" || fail "in-page checks: $(grep test-eval "$work/run1.err")"

# The window must show more than one colour once the page has painted.
colours=0
for _ in $(seq 30); do
  if import -window "$window" "$work/shot.png" 2>/dev/null; then
    colours=$(convert "$work/shot.png" -format '%k' info:)
    [ "$colours" -gt 1 ] && break
  fi
  sleep 0.5
done
[ "$colours" -gt 1 ] || fail "the window shows a single colour"
[ -n "${TESSIVA_SMOKE_SHOT:-}" ] && cp "$work/shot.png" "$TESSIVA_SMOKE_SHOT"

close_app run1
# A toolkit call that broke its contract was not carried out: the window would run without it.
if grep -q 'CRITICAL \*\*' "$work/run1.err"; then
  fail "the toolkit refused a call: $(grep 'CRITICAL \*\*' "$work/run1.err" | head -n3)"
fi

# Second run: what the first one stored in local storage is still there.
read -r -d '' second_script <<'JS' || true
return [localStorage.getItem("tessiva-smoke")];
JS
start_app run2 "$second_script"
wait_for_line "test-eval" 60 "$work/run2.err" || fail "the second run's check did not finish"
grep -q '^test-eval: \["kept across restarts"\]$' "$work/run2.err" ||
  fail "local storage was not kept: $(grep test-eval "$work/run2.err")"
close_app run2

# Third run: the native save dialog answers the chosen path, and null when cancelled.
read -r -d '' dialog_script <<'JS' || true
const handler = window.webkit.messageHandlers.tessiva;
const save = async (id) => JSON.parse(await handler.postMessage(JSON.stringify({
  id, cmd: "plugin:dialog|save",
  args: { defaultPath: "smoke-export.csv", filters: [{ name: "CSV", extensions: ["csv"] }] } })));
const chosen = await save(1);
const cancelled = await save(2);
const fails = [];
if (!(chosen.ok === true && typeof chosen.value === "string" && chosen.value.endsWith("/smoke-export.csv")))
  fails.push("accept " + JSON.stringify(chosen));
if (!(cancelled.ok === true && cancelled.value === null)) fails.push("cancel " + JSON.stringify(cancelled));
return fails;
JS

# Presses `key` in the next save dialog of the app.
answer_dialog() {
  local key=$1 dialog=""
  for _ in $(seq 900); do
    dialog=$(xdotool search --all --pid "$app_pid" --onlyvisible --name '^Save File$' 2>/dev/null | head -n1 || true)
    [ -n "$dialog" ] && break
    sleep 0.1
  done
  [ -n "$dialog" ] || fail "no save dialog appeared for $key"
  sleep 0.5
  xdotool windowfocus --sync "$dialog" 2>/dev/null || true
  xdotool key --clearmodifiers "$key"
  for _ in $(seq 100); do
    xwininfo -id "$dialog" 2>/dev/null | grep -q IsViewable || return 0
    sleep 0.1
  done
  fail "the save dialog did not close after $key"
}

cd "$work/home"
start_app run3 "$dialog_script"
answer_dialog Return
answer_dialog Escape
wait_for_line "test-eval" 60 "$work/run3.err" || fail "the dialog checks did not finish"
grep -q '^test-eval: \[\]$' "$work/run3.err" || fail "save dialog: $(grep test-eval "$work/run3.err")"
[ -e "$work/home/smoke-export.csv" ] && fail "the dialog itself must not create the file"
close_app run3

# Fourth run: quick taps. The page names each button's centre through an unknown command (which
# the log shows), the test taps there, and the page reports whether the button answered.
read -r -d '' tap_script <<'JS' || true
const handler = window.webkit.messageHandlers.tessiva;
const until = async (cond, ms) => {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (cond()) return true;
    await new Promise((r) => setTimeout(r, 20));
  }
  return cond();
};
const button = (text, root = document) =>
  root ? [...root.querySelectorAll("button")].find((b) => b.textContent.trim() === text && !b.disabled) : undefined;
const form = () => document.querySelector('[data-testid="connection-form"]');
const logs = () => document.querySelector('[data-testid="logs-panel"]');
const steps = [
  ["New Connection", () => button("New Connection"), () => form() !== null],
  ["Cancel", () => button("Cancel", form()), () => form() === null],
  ["New Connection", () => button("New Connection"), () => form() !== null],
  ["Close", () => form()?.querySelector('button[aria-label="Close"]'), () => form() === null],
  ["Logs", () => document.querySelector('button[title="Logs"]'), () => logs() !== null],
];
const ignored = [];
let n = 0;
for (const [name, find, answered] of steps) {
  if (!(await until(() => find(), 15000))) return [name + ": not shown"];
  const r = find().getBoundingClientRect();
  n++;
  await handler.postMessage(JSON.stringify({ id: 7000 + n, cmd: `smoke-tap-${n}-${Math.round(r.left + r.width / 2)}-${Math.round(r.top + r.height / 2)}`, args: {} }));
  if (!(await until(answered, 3000))) ignored.push(name);
}
return ignored;
JS
start_app run4 "$tap_script"
for n in 1 2 3 4 5; do
  wait_for_line "invoke smoke-tap-$n-" 60 "$work/run4.err" || fail "tap $n: the page did not name its button"
  spot=$(grep -o "invoke smoke-tap-$n-[0-9]*-[0-9]*" "$work/run4.err" | head -n1)
  "$tapper" "$window" "$(cut -d- -f4 <<<"$spot")" "$(cut -d- -f5 <<<"$spot")"
done
wait_for_line "test-eval" 60 "$work/run4.err" || fail "the tap checks did not finish"
grep -q '^test-eval: \[\]$' "$work/run4.err" || fail "quick taps ignored: $(grep test-eval "$work/run4.err")"
close_app run4

echo "PASS: window, page, channel, events, secure context, storage across restarts, save dialog, quick taps, clean exit"

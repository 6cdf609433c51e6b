// Starts the page host (the real core behind HTTP + WebSocket) in a throw-away home and drives
// Debian's chromium against it.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, mkdirSync, copyFileSync, existsSync, chmodSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { randomBytes } from 'node:crypto';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
export const repoRoot = resolve(here, '../../..');

export const hostPath = process.env.TESSIVA_PAGE_HOST || join(repoRoot, 'build/tests/host/tessiva-page-host');
export const chromiumPath = process.env.TESSIVA_CHROMIUM || '/usr/bin/chromium';

/** A fresh temporary directory; removed by the returned cleanup. */
export function tempDir(prefix = 'tessiva-e2e-') {
  return mkdtempSync(join(tmpdir(), prefix));
}

/**
 * Starts tessiva-page-host on a free port with its own HOME and XDG_DATA_HOME.
 * options.executable: another copy of the host to run (e.g. one inside a ".dmg/" path).
 * Returns { port, token, url, origin, home, stop() }.
 */
export async function startHost(options = {}) {
  const executable = options.executable || hostPath;
  if (!existsSync(executable)) {
    throw new Error(`page host not found at ${executable} (build it, or set TESSIVA_PAGE_HOST)`);
  }
  const home = options.home || tempDir('tessiva-home-');
  const dataHome = join(home, '.local/share');
  const runtimeDir = join(home, 'run');
  mkdirSync(dataHome, { recursive: true });
  mkdirSync(runtimeDir, { recursive: true, mode: 0o700 });
  const token = randomBytes(12).toString('hex');
  // The token goes in the environment: a command line is visible to every local user.
  const child = spawn(executable, ['--port', '0'], {
    env: {
      ...process.env,
      TESSIVA_HOST_TOKEN: token,
      HOME: home,
      XDG_DATA_HOME: dataHome,
      XDG_RUNTIME_DIR: runtimeDir,
      TESSIVA_LOG: process.env.TESSIVA_LOG || 'warn',
      ...(options.env || {}),
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (d) => {
    stderr += d;
  });
  const port = await new Promise((resolvePort, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error(`page host did not start within 15 s\n${stderr}`)), 15000);
    child.stdout.on('data', (d) => {
      out += d;
      const m = /listening on (\d+)/.exec(out);
      if (m) {
        clearTimeout(timer);
        resolvePort(Number(m[1]));
      }
    });
    child.on('exit', (code, signal) => {
      clearTimeout(timer);
      reject(new Error(`page host exited (${code ?? signal}) before listening\n${stderr}`));
    });
  });
  const origin = `http://127.0.0.1:${port}`;
  return {
    port,
    token,
    origin,
    url: `${origin}/index.html?token=${token}`,
    home,
    stderr: () => stderr,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        const exited = new Promise((r) => child.once('exit', r));
        child.kill('SIGTERM');
        const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
        await exited;
        clearTimeout(timer);
      }
      if (!options.home) rmSync(home, { recursive: true, force: true });
    },
  };
}

/** Copies the host into a directory whose path holds ".dmg/", as if run from a mounted disk image. */
export function hostCopyInDiskImage() {
  const dir = tempDir('tessiva-image-');
  const binDir = join(dir, 'Tessiva.dmg', 'Contents');
  mkdirSync(binDir, { recursive: true });
  const target = join(binDir, 'tessiva-page-host');
  copyFileSync(hostPath, target);
  chmodSync(target, 0o755);
  return { executable: target, cleanup: () => rmSync(dir, { recursive: true, force: true }) };
}

export async function launchBrowser() {
  if (!existsSync(chromiumPath)) throw new Error(`chromium not found at ${chromiumPath} (apt-get install chromium)`);
  return chromium.launch({
    executablePath: chromiumPath,
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage'],
  });
}

/**
 * Records every command the page sends and every answer it gets, by wrapping the page's
 * WebSocket before any page script runs. Read it with calls(page).
 */
export const recordCallsScript = () => {
  const calls = [];
  window.__e2eCalls = calls;
  const NativeWebSocket = window.WebSocket;
  window.__e2eNativeWebSocket = NativeWebSocket;
  class RecordingWebSocket extends NativeWebSocket {
    constructor(...args) {
      super(...args);
      this.addEventListener('message', (ev) => {
        try {
          const m = JSON.parse(ev.data);
          if (m && typeof m.id === 'number') {
            const c = calls.find((x) => x.id === m.id && x.socket === this);
            if (c) {
              c.answeredAt = performance.now();
              c.ok = m.ok;
              c.error = m.error;
              c.value = m.value;
            }
          }
        } catch {}
      });
    }
    send(data) {
      try {
        const m = JSON.parse(data);
        calls.push({ id: m.id, cmd: m.cmd, args: m.args, sentAt: performance.now(), socket: this });
      } catch {}
      return super.send(data);
    }
  }
  window.WebSocket = RecordingWebSocket;
};

/** The calls recorded so far: [{cmd, args, sentAt, answeredAt, ok, error, value}]. */
export function calls(page) {
  return page.evaluate(() =>
    (window.__e2eCalls || []).map(({ cmd, args, sentAt, answeredAt, ok, error, value }) => ({
      cmd,
      args,
      sentAt,
      answeredAt,
      ok,
      error,
      value,
    })),
  );
}

/** Waits until the page has drawn `n` more frames: what it renders in answer to the last event is on screen. */
export async function nextFrames(page, n = 2) {
  await page.evaluate(async (count) => {
    for (let i = 0; i < count; i++) await new Promise((resolve) => requestAnimationFrame(resolve));
  }, n);
}

/** Waits until the page got an answer to `cmd` (at least `count` of them). */
export async function waitForAnswer(page, cmd, count = 1, timeout = 10000) {
  await page.waitForFunction(
    ([c, n]) => (window.__e2eCalls || []).filter((x) => x.cmd === c && x.answeredAt !== undefined).length >= n,
    [cmd, count],
    { timeout },
  );
}

/**
 * Calls a core command directly over the host's WebSocket from inside the page (the test's
 * own channel, separate from the page's bridge). Resolves with the answer's value; throws
 * with the core's error text.
 */
export async function coreCall(page, host, cmd, args = {}) {
  const reply = await page.evaluate(
    ([url, command, commandArgs]) =>
      new Promise((resolveReply, reject) => {
        const Native = window.__e2eNativeWebSocket || WebSocket;
        const ws = new Native(url);
        ws.onerror = () => reject(new Error('websocket error'));
        ws.onopen = () => ws.send(JSON.stringify({ id: 1, cmd: command, args: commandArgs }));
        ws.onmessage = (ev) => {
          const m = JSON.parse(ev.data);
          if (m.id !== 1) return;
          ws.close();
          resolveReply(m);
        };
      }),
    [`ws://127.0.0.1:${host.port}/ws?token=${host.token}`, cmd, args],
  );
  if (!reply.ok) throw new Error(`${cmd} failed: ${reply.error}`);
  return reply.value;
}

/** Creates an SQLite file with the given SQL using the sqlite3 command-line shell. */
export function seedSqlite(path, sql) {
  execFileSync('sqlite3', [path], { input: sql });
}

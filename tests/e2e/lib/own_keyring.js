// A D-Bus session bus and gnome-keyring of a test's own, for tests that lock the default
// ("login") collection: other tests' keyrings stay as they are. Services that the bus starts
// (the unlock prompter) get no display, so an unlock prompt is dismissed at once.
import { spawn, execFileSync } from 'node:child_process';
import { mkdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { repoRoot, tempDir } from './harness.js';

export const keyringTool = process.env.TESSIVA_TEST_KEYRING || join(repoRoot, 'build/tests/keyring/tessiva-test-keyring');
export const LOGIN = '/org/freedesktop/secrets/collection/login';

/** Runs tessiva-test-keyring on the bus at `address`; answers its output, trimmed. */
export function keyringOn(address, args, input = '') {
  return execFileSync(keyringTool, args, {
    input,
    encoding: 'utf8',
    stdio: ['pipe', 'pipe', 'pipe'],
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address },
  }).trim();
}

function stopChild(child) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  const exited = new Promise((r) => child.once('exit', r));
  child.kill('SIGTERM');
  const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
  return exited.finally(() => clearTimeout(timer));
}

/** Starts the bus and a keyring whose "login" collection `password` unlocks; answers { address, stop() }. */
export async function startOwnKeyring(password) {
  const dir = tempDir('tessiva-own-keyring-');
  const home = join(dir, 'home');
  mkdirSync(join(home, '.local/share'), { recursive: true });
  mkdirSync(join(dir, 'run'), { recursive: true, mode: 0o700 });
  const env = { ...process.env, HOME: home, XDG_RUNTIME_DIR: join(dir, 'run'), XDG_DATA_HOME: join(home, '.local/share') };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  delete env.DBUS_SESSION_BUS_ADDRESS;

  const bus = spawn('dbus-daemon', ['--session', '--nofork', '--nopidfile', `--address=unix:path=${join(dir, 'bus')}`, '--print-address=1'], {
    env,
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const address = await new Promise((resolveAddress, reject) => {
    let out = '';
    bus.stdout.on('data', (d) => {
      out += d;
      const line = out.split('\n')[0];
      if (out.includes('\n')) resolveAddress(line.trim());
    });
    bus.once('exit', (code) => reject(new Error(`dbus-daemon exited (${code})`)));
  });

  const keyring = spawn('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'], {
    env: { ...env, DBUS_SESSION_BUS_ADDRESS: address },
    stdio: ['pipe', 'ignore', 'ignore'],
  });
  // The password without a trailing newline: it creates or unlocks "login".
  keyring.stdin.end(password);

  const stop = async () => {
    await stopChild(keyring);
    await stopChild(bus);
    rmSync(dir, { recursive: true, force: true });
  };
  // Ask the bus who owns the name first: a call to the name itself would have the bus start a
  // second daemon, one that never got the password.
  const owned = () =>
    execFileSync(
      'dbus-send',
      ['--session', '--dest=org.freedesktop.DBus', '--type=method_call', '--print-reply', '/org/freedesktop/DBus',
        'org.freedesktop.DBus.NameHasOwner', 'string:org.freedesktop.secrets'],
      { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address } },
    ).includes('boolean true');
  for (let i = 0; ; i++) {
    try {
      if (!owned()) throw new Error('org.freedesktop.secrets not on the bus yet');
      keyringOn(address, ['locked', LOGIN]);
      break;
    } catch (e) {
      if (i >= 200) {
        await stop();
        throw new Error(`own gnome-keyring not ready: ${e.message}`);
      }
      await new Promise((r) => setTimeout(r, 100));
    }
  }
  return { address, stop };
}

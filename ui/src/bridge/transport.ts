// Carries command calls and events between the page and the core. Two carriers exist and
// one is chosen when the page starts; nothing outside this file knows which:
//  - inside the app window, the web view's script message handler "tessiva" (postMessage
//    answers with a Promise of the reply text; events arrive through window.__tessivaEvent);
//  - in the page host used by tests, a WebSocket at /ws?token=T, the token taken from the
//    page's own URL (answers and events both arrive as text frames).
// Every message is JSON text read and written with the exact-integer codec.
import type { ArgsTail, CommandAnswer, CommandName } from './commandMap';
import { parseJson, stringifyJson, type JsonValue } from './jsonCodec';

type EventHandler = (payload: JsonValue) => void;

interface Carrier {
  /** Sends one request text; resolves with the reply text or rejects with an error text. */
  send(id: number, text: string): Promise<string>;
}

interface WebkitHandler {
  postMessage(text: string): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { tessiva?: WebkitHandler } };
    __tessivaEvent?: (text: string) => void;
  }
}

const listeners = new Map<string, Set<EventHandler>>();
let nextId = 1;
let carrier: Carrier | null = null;

function dispatchEventText(text: string): void {
  let message: JsonValue;
  try {
    message = parseJson(text);
  } catch (e) {
    console.error('Unreadable event from the core:', e);
    return;
  }
  if (message === null || typeof message !== 'object' || Array.isArray(message)) return;
  const name = message.event;
  if (typeof name !== 'string') return;
  const handlers = listeners.get(name);
  if (!handlers) return;
  const payload = message.payload ?? null;
  for (const handler of [...handlers]) {
    try {
      handler(payload);
    } catch (e) {
      console.error(`Handler of "${name}" failed:`, e);
    }
  }
}

function windowCarrier(handler: WebkitHandler): Carrier {
  return {
    async send(_id, text) {
      let reply: unknown;
      try {
        reply = await handler.postMessage(text);
      } catch (e) {
        throw errorText(e);
      }
      if (typeof reply !== 'string') throw 'Malformed reply from the core';
      return reply;
    },
  };
}

function webSocketCarrier(url: string): Carrier {
  let socket: WebSocket | null = null;
  let opened: Promise<WebSocket> | null = null;
  const pending = new Map<number, { resolve: (text: string) => void; reject: (error: string) => void }>();

  const connect = (): Promise<WebSocket> => {
    if (opened) return opened;
    opened = new Promise<WebSocket>((resolve, reject) => {
      const ws = new WebSocket(url);
      socket = ws;
      ws.onopen = () => resolve(ws);
      ws.onmessage = (ev: MessageEvent) => {
        if (typeof ev.data !== 'string') return;
        // Answers carry "id"; everything else is an event. Peek without a full decode.
        let message: JsonValue;
        try {
          message = parseJson(ev.data);
        } catch (e) {
          console.error('Unreadable message from the core:', e);
          return;
        }
        if (message !== null && typeof message === 'object' && !Array.isArray(message) && 'event' in message) {
          dispatchEventText(ev.data);
          return;
        }
        const id = message !== null && typeof message === 'object' && !Array.isArray(message) ? message.id : undefined;
        const waiter = typeof id === 'number' ? pending.get(id) : undefined;
        if (waiter && typeof id === 'number') {
          pending.delete(id);
          waiter.resolve(ev.data);
        }
      };
      ws.onclose = () => {
        if (socket === ws) {
          socket = null;
          opened = null;
        }
        reject('Connection to the core was closed');
        for (const [id, waiter] of pending) {
          pending.delete(id);
          waiter.reject('Connection to the core was closed');
        }
      };
    });
    // A failed open must not poison later calls: the next call tries again.
    opened.catch(() => undefined);
    return opened;
  };

  return {
    async send(id, text) {
      const ws = await connect();
      return new Promise<string>((resolve, reject) => {
        pending.set(id, { resolve, reject });
        try {
          ws.send(text);
        } catch (e) {
          pending.delete(id);
          reject(errorText(e));
        }
      });
    },
  };
}

function chooseCarrier(): Carrier {
  const handler = window.webkit?.messageHandlers?.tessiva;
  if (handler) {
    window.__tessivaEvent = dispatchEventText;
    return windowCarrier(handler);
  }
  const token = new URLSearchParams(window.location.search).get('token');
  if (token !== null) {
    const url = `ws://${window.location.host}/ws?token=${encodeURIComponent(token)}`;
    const c = webSocketCarrier(url);
    return c;
  }
  return {
    send: () => Promise.reject('No connection to the core'),
  };
}

/** Picks the carrier once; call early so that events can be received before the first call. */
export function startTransport(): void {
  if (!carrier) carrier = chooseCarrier();
}

function errorText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  return String(e);
}

/** Calls one command (or shell operation); resolves with its answer, rejects with the error text. */
export async function invoke<C extends CommandName>(cmd: C, ...rest: ArgsTail<C>): Promise<CommandAnswer<C>> {
  startTransport();
  const args = rest[0] ?? {};
  const id = nextId++;
  const replyText = await carrier!.send(id, stringifyJson({ id, cmd, args }));
  let reply: JsonValue;
  try {
    reply = parseJson(replyText);
  } catch {
    throw 'Malformed reply from the core';
  }
  if (reply === null || typeof reply !== 'object' || Array.isArray(reply)) throw 'Malformed reply from the core';
  // The answer's shape is the core's to keep; the command map names it.
  if (reply.ok === true) return (reply.value ?? null) as CommandAnswer<C>;
  throw typeof reply.error === 'string' ? reply.error : stringifyJson(reply.error ?? null);
}

/**
 * Listens to one event from any source; resolves, once the shell has accepted the
 * subscription, with a function that ends it.
 */
export async function subscribe(event: string, handler: EventHandler): Promise<() => void> {
  startTransport();
  let handlers = listeners.get(event);
  const first = !handlers;
  if (!handlers) {
    handlers = new Set();
    listeners.set(event, handlers);
  }
  // Wrapped so that the same function may be subscribed twice and removed independently.
  const entry: EventHandler = (payload) => handler(payload);
  handlers.add(entry);
  if (first) {
    try {
      await invoke('plugin:event|listen', { event });
    } catch (e) {
      handlers.delete(entry);
      if (handlers.size === 0) listeners.delete(event);
      throw e;
    }
  }
  let ended = false;
  return () => {
    if (ended) return;
    ended = true;
    const set = listeners.get(event);
    if (!set) return;
    set.delete(entry);
    if (set.size === 0) {
      listeners.delete(event);
      invoke('plugin:event|unlisten', { event }).catch(() => undefined);
    }
  };
}

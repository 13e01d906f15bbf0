// The script bridge shared by both pages: named commands, named events, an ordered message
// channel and closable native resources. Nothing of the application lives here.
//
// Wire form (WebKit script message handler "brindlex", with reply):
//   page → native   postMessage({cmd, args}) answers a JSON text {"ok":true,"value":…} or
//                   {"ok":false,"error":"message"}.
//   native → page   __brindlexEmit(eventName, payloadJsonText)
//                   __brindlexChannel(channelId, index, payloadJsonText)
// Payloads are parsed with JSON.parse only; nothing received is ever run as script.

const UNAVAILABLE = 'Brindlex could not reach its native side.';
const UNREADABLE = 'Brindlex could not read the answer of its native side.';

function messageHost() {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const host = handlers && handlers.brindlex;
  return host && typeof host.postMessage === 'function' ? host : null;
}

function failureText(error) {
  if (typeof error === 'string') return error;
  if (error && typeof error.message === 'string') return error.message;
  return String(error);
}

function readEnvelope(reply) {
  let envelope = reply;
  if (typeof reply === 'string') {
    try {
      envelope = JSON.parse(reply);
    } catch {
      throw UNREADABLE;
    }
  }
  if (envelope === null || typeof envelope !== 'object' || typeof envelope.ok !== 'boolean') {
    throw UNREADABLE;
  }
  if (envelope.ok) return envelope.value === undefined ? null : envelope.value;
  throw typeof envelope.error === 'string' ? envelope.error : failureText(envelope.error);
}

/**
 * Calls a named command with one object of named arguments. Resolves with the command's JSON
 * result; rejects with the failure message, a plain string.
 */
export async function invoke(cmd, args = {}) {
  const host = messageHost();
  if (!host) throw UNAVAILABLE;
  // A JSON round trip makes the arguments plain data (a Channel becomes its wire name).
  let plainArgs;
  try {
    plainArgs = args === undefined || args === null ? {} : JSON.parse(JSON.stringify(args));
  } catch (error) {
    throw failureText(error);
  }
  let reply;
  try {
    reply = await host.postMessage({ cmd: String(cmd), args: plainArgs });
  } catch (error) {
    throw failureText(error);
  }
  return readEnvelope(reply);
}

// ---- events ----

const listeners = new Map(); // event name → Map(listener id → handler)
let nextListenerId = 1;

/**
 * Listens to a named event from any source. Resolves, once native code has accepted the
 * registration, with a function that stops listening. The handler receives {event, id, payload}.
 */
export async function listen(event, handler) {
  const name = String(event);
  const listenerId = nextListenerId++;
  const answer = await invoke('plugin:event|listen', {
    event: name,
    target: { kind: 'Any' },
    handler: listenerId,
  });
  const eventId = typeof answer === 'number' ? answer : listenerId;
  if (!listeners.has(name)) listeners.set(name, new Map());
  listeners.get(name).set(listenerId, handler);
  return async function unlisten() {
    const handlers = listeners.get(name);
    if (!handlers || !handlers.delete(listenerId)) return;
    await invoke('plugin:event|unlisten', { event: name, eventId });
  };
}

function emitFromNative(event, payloadText) {
  const handlers = listeners.get(String(event));
  if (!handlers || handlers.size === 0) return;
  if (typeof payloadText !== 'string') return;
  let payload;
  try {
    payload = JSON.parse(payloadText);
  } catch {
    return;
  }
  for (const [id, handler] of [...handlers]) {
    try {
      handler({ event: String(event), id, payload });
    } catch (error) {
      console.error(error);
    }
  }
}

// ---- ordered message channel ----

const channels = new Map(); // id → Channel
const deliver = Symbol('deliver');
let nextChannelId = 1;

/** A channel that native code sends messages on, handed over as a command argument. */
export class Channel {
  #id = nextChannelId++;
  #onmessage = () => {};
  #nextIndex = 0;
  #pending = new Map();

  constructor() {
    channels.set(this.#id, this);
  }

  get id() {
    return this.#id;
  }

  get onmessage() {
    return this.#onmessage;
  }

  set onmessage(handler) {
    this.#onmessage = typeof handler === 'function' ? handler : () => {};
  }

  // Messages are handed on strictly in the order native code numbered them.
  [deliver](index, message) {
    if (!Number.isInteger(index) || index < this.#nextIndex) return;
    this.#pending.set(index, message);
    while (this.#pending.has(this.#nextIndex)) {
      const next = this.#pending.get(this.#nextIndex);
      this.#pending.delete(this.#nextIndex);
      this.#nextIndex += 1;
      try {
        this.#onmessage(next);
      } catch (error) {
        console.error(error);
      }
    }
  }

  toJSON() {
    return `__CHANNEL__:${this.#id}`;
  }
}

function channelFromNative(id, index, payloadText) {
  const channel = channels.get(Number(id));
  if (!channel || typeof payloadText !== 'string') return;
  let message;
  try {
    message = JSON.parse(payloadText);
  } catch {
    return;
  }
  channel[deliver](Number(index), message);
}

// ---- native resources ----

/** A handle to a native resource (an update found by the updater, for one). */
export class Resource {
  #rid;

  constructor(rid) {
    this.#rid = rid;
  }

  get rid() {
    return this.#rid;
  }

  async close() {
    return invoke('plugin:resources|close', { rid: this.#rid });
  }
}

for (const [name, fn] of [
  ['__brindlexEmit', emitFromNative],
  ['__brindlexChannel', channelFromNative],
]) {
  if (!Object.prototype.hasOwnProperty.call(window, name)) {
    Object.defineProperty(window, name, { value: fn, writable: false, configurable: false });
  }
}

// ---- module preload where the web view lacks it ----

(function preloadModules() {
  const relList = document.createElement('link').relList;
  if (relList && relList.supports && relList.supports('modulepreload')) return;
  const fetchOptions = (link) => {
    const options = {};
    if (link.integrity) options.integrity = link.integrity;
    if (link.referrerPolicy) options.referrerPolicy = link.referrerPolicy;
    if (link.crossOrigin === 'use-credentials') options.credentials = 'include';
    else if (link.crossOrigin === 'anonymous') options.credentials = 'omit';
    else options.credentials = 'same-origin';
    return options;
  };
  const fetched = new WeakSet();
  const preload = (link) => {
    if (fetched.has(link)) return;
    fetched.add(link);
    fetch(link.href, fetchOptions(link)).catch(() => {});
  };
  for (const link of document.querySelectorAll('link[rel="modulepreload"]')) preload(link);
  new MutationObserver((mutations) => {
    for (const mutation of mutations) {
      for (const node of mutation.addedNodes) {
        if (node.tagName === 'LINK' && node.rel === 'modulepreload') preload(node);
      }
    }
  }).observe(document, { childList: true, subtree: true });
})();

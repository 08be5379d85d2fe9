// The page-side API of the top frame's main world. The page global is defined before any
// script of the page runs (page_api_loader.js); the extension calls this function when the
// page first reads that global, at most once per page load, with its native send function,
// and the returned `api` becomes the global's value. `deliver` stays with the extension,
// which calls it for application events while this document is the one shown; the document
// hands it back through nativeEventsTo when the back/forward cache shows it again.
//
// Calls in flight wait in a table keyed by a number: the native side gets (cmd, payload, id,
// settle, beside, cmdLength, payloadLength) and later calls settle(id, ...) with the answer's
// JSON text, so it holds one function per call instead of a resolve and a reject, and builds
// no value tree. The lengths (in UTF-16 code units, of the string name and the JSON text) let
// the native side see that it converted each string whole; reading them there costs more
// than the rest of its work for a call.
//
// Long strings at the top level of a plain argument object travel beside the JSON text,
// whose member then holds "": a chunk of a large file may be over a megabyte of base64, and
// as JSON it would be copied once more here and scanned for escapes on the native side.
// `beside` is [key, value, key, value, ...], or null.
//
// The page is untrusted, but nothing here guards a secret: the native side decides every
// call by the frame the call came from. Built-ins are captured when the API is built only so
// that a page which replaces JSON or Promise later does not break its own calls in confusing
// ways.
(function (nativeSend, appCommands, eventCommands, nativeEventsTo) {
  'use strict';
  const PromiseCtor = Promise;
  const StringCtor = String;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const freeze = Object.freeze;
  const ArrayBufferCtor = ArrayBuffer;
  const isView = ArrayBuffer.isView;
  const Uint8ArrayCtor = Uint8Array;
  const MapCtor = Map;
  const create = Object.create;
  const getPrototypeOf = Object.getPrototypeOf;
  const objectKeys = Object.keys;
  const ObjectPrototype = Object.prototype;
  // Only well-formed strings go beside: the native side converts them to UTF-8 as they are,
  // while JSON.stringify writes a lone surrogate as an escape the native side reads as U+FFFD.
  const isWellFormed = String.prototype.isWellFormed;
  const kLongString = 4096;
  const queueTask = typeof setTimeout === 'function' ? setTimeout : null;

  const apply = Reflect.apply;

  // call id -> [resolve, reject]. No prototype, so page scripts cannot hook its accesses.
  const pending = create(null);
  let nextCallId = 1;
  // What goes beside when nothing does. Not null: the native API takes a slow path for a null
  // or undefined argument (measured at some 100 µs a call, more than the whole round trip).
  const nothingBeside = freeze([]);

  // An answer comes from native code, and a promise settled from there leaves the page's
  // continuation waiting for WebKit's next task of its own. A DOM callback ends the way
  // WebKit's own script calls end, running the page's pending reactions at once, so answers
  // are settled inside one: a tree walker's filter, on a node no page script can reach (an
  // event listener would also show the answer as window.event to the continuation).
  let settling = null;
  let runInCallback = null;
  try {
    const walkRoot = document.createElement('span');
    walkRoot.appendChild(document.createTextNode(''));
    const walker = document.createTreeWalker(walkRoot, 0xFFFFFFFF, function () {
      const job = settling;
      settling = null;
      if (job !== null) job[0](job[1]);
      return 1;  // NodeFilter.FILTER_ACCEPT
    });
    const setNode = Object.getOwnPropertyDescriptor(TreeWalker.prototype, 'currentNode').set;
    const toFirstChild = TreeWalker.prototype.firstChild;
    runInCallback = function () {
      apply(setNode, walker, [walkRoot]);
      apply(toFirstChild, walker, []);
    };
  } catch (e) {
    // No DOM to call back from: answers are settled directly.
  }

  // event name -> Map(id -> handler)
  const listeners = new MapCtor();
  let nextListenerId = 1;

  // [JSON text, beside] for an argument value, read exactly as JSON.stringify reads it: each
  // member once, in its order, the object's own toJSON honoured (it keeps the plain path).
  function encodeArgs(args) {
    if (typeof args !== 'object' || typeof isWellFormed !== 'function' ||
        getPrototypeOf(args) !== ObjectPrototype || typeof args.toJSON === 'function') {
      return [stringify(args), null];
    }
    const keys = objectKeys(args);
    const members = create(null);
    let beside = null;
    for (let i = 0; i < keys.length; ++i) {
      const key = keys[i];
      const value = args[key];
      if (typeof value === 'string' && value.length >= kLongString &&
          apply(isWellFormed, value, [])) {
        members[key] = '';
        if (beside === null) beside = [];
        beside[beside.length] = key;
        beside[beside.length] = value;
      } else {
        members[key] = value;
      }
    }
    return [stringify(members), beside];
  }

  function invoke(cmd, args) {
    return new PromiseCtor(function (resolve, reject) {
      let payload;
      let beside = null;
      try {
        if (args === undefined || args === null) {
          payload = '{}';
        } else if (args instanceof ArrayBufferCtor) {
          payload = new Uint8ArrayCtor(args);
        } else if (isView(args)) {
          payload = new Uint8ArrayCtor(args.buffer, args.byteOffset, args.byteLength);
        } else {
          const encoded = encodeArgs(args);
          payload = encoded[0];
          beside = encoded[1];
          if (typeof payload !== 'string') payload = '{}';
        }
      } catch (e) {
        reject(String(e && e.message !== undefined ? e.message : e));
        return;
      }
      const id = nextCallId++;
      pending[id] = [resolve, reject];
      if (beside === null) beside = nothingBeside;
      const name = StringCtor(cmd);
      if (!nativeSend(name, payload, id, settle, beside, name.length,
                      typeof payload === 'string' ? payload.length : 0)) {
        delete pending[id];
        reject('the page is gone');
      }
    });
  }

  // The answer to call `id`: JSON text, or (`plain`) a message of the channel itself.
  function settle(id, ok, text, plain) {
    const call = pending[id];
    if (call === undefined) return;
    delete pending[id];
    let value;
    if (plain) {
      value = text;
    } else {
      try {
        value = parse(text);
      } catch (e) {
        value = undefined;
      }
    }
    const job = [call[ok ? 0 : 1], value];
    if (runInCallback !== null) {
      settling = job;
      try {
        runInCallback();
      } catch (e) {
        // The filter is running already (an answer that arrives inside another's reactions).
      }
      if (settling !== job) return;
      settling = null;
    }
    job[0](job[1]);
  }

  function listen(event, handler) {
    if (typeof handler !== 'function') {
      return PromiseCtor.reject('the event handler must be a function');
    }
    const name = String(event);
    return invoke(eventCommands.listen, { event: name }).then(function () {
      const id = nextListenerId++;
      let handlers = listeners.get(name);
      if (!handlers) {
        handlers = new MapCtor();
        listeners.set(name, handlers);
      }
      handlers.set(id, handler);
      return function unlisten() {
        return invoke(eventCommands.unlisten, { event: name, id: id }).then(function () {
          const current = listeners.get(name);
          if (current) {
            current.delete(id);
            if (current.size === 0) listeners.delete(name);
          }
        });
      };
    });
  }

  function deliver(event, payloadText) {
    const handlers = listeners.get(event);
    if (!handlers) return;
    const payload = parse(payloadText);
    for (const handler of Array.from(handlers.values())) {
      try {
        handler(freeze({ event: event, payload: payload }));
      } catch (e) {
        // A failing handler must not stop the others; report it as the page would see it.
        if (queueTask) queueTask(function () { throw e; }, 0);
      }
    }
  }

  // A document leaving (into the back/forward cache or for good) hears no more events; one
  // the cache shows again hears them from then on, none of those sent while it was away.
  // Only the browser's own events count: a page could dispatch these names itself.
  try {
    const addListener = EventTarget.prototype.addEventListener;
    apply(addListener, globalThis, ['pagehide', function (e) {
      if (e.isTrusted) nativeEventsTo(null);
    }, true]);
    apply(addListener, globalThis, ['pageshow', function (e) {
      if (e.isTrusted) nativeEventsTo(deliver);
    }, true]);
  } catch (e) {
    // No window to listen on: the document is never cached.
  }

  const api = freeze({
    invoke: invoke,
    event: freeze({ listen: listen }),
    app: freeze({
      getName: function () { return invoke(appCommands.name, {}); },
      getVersion: function () { return invoke(appCommands.version, {}); },
      getIdentifier: function () { return invoke(appCommands.identifier, {}); },
    }),
  });
  return { api: api, deliver: deliver };
})

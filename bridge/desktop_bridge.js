// The desktop bridge. The panel asks its parent frame for speech with `kelvo.tts.*` messages;
// in the desktop window it is the top frame, so those messages come back to this same window,
// and this script answers them with the shell's native speech commands. It runs in the top
// frame at document start, before any script of the page, on every page load.
//
// Every message is untrusted: any frame inside the page can post one, so the sender's origin
// is checked before anything is done, and the text, language and rate are checked here and
// again on the native side. Failures end in silence: nothing is thrown into the page and
// nothing is written to its console. The panel that gets no pong keeps its own speech.
(function () {
  'use strict';

  // A second injection into the same page must not add a second listener.
  if (window.__KELVO_DESKTOP_BRIDGE_INSTALLED__) return;
  window.__KELVO_DESKTOP_BRIDGE_INSTALLED__ = true;
  window.__KELVO_DESKTOP__ = true;

  // Filled in when the shell is built.
  const PRODUCT_DOMAIN = '@KELVO_PRODUCT_DOMAIN@';
  // In UTF-16 code units, the page's string length.
  const MAX_TEXT = 400;

  // Taken now, before the page's scripts run, so that a page that replaces these later
  // changes nothing here. (Called through Reflect.apply rather than bound: binding costs
  // each web process code pages that nothing else at document start touches.)
  const URLCtor = URL;
  const PromiseCtor = Promise;
  const promiseResolve = Promise.resolve;
  const apply = Reflect.apply;
  const stringSlice = String.prototype.slice;
  const stringTrim = String.prototype.trim;
  const stringStartsWith = String.prototype.startsWith;
  function resolvedWith(value) {
    return apply(promiseResolve, PromiseCtor, [value]);
  }
  function sliceString(text, start, end) {
    return apply(stringSlice, text, [start, end]);
  }
  function trimString(text) {
    return apply(stringTrim, text, []);
  }
  function startsWith(text, prefix) {
    return apply(stringStartsWith, text, [prefix]);
  }

  // Per page load: the probe runs at most once, and its first answer holds.
  let nativeTtsProbed = false;
  let nativeTtsAvailable = false;

  // The page's own origin; and, whatever the scheme and port, the product domain and its
  // subdomains at any depth, and a development server on localhost or 127.0.0.1. Not the
  // IPv6 loopback, 0.0.0.0, subdomains of localhost, or names that merely end in the domain.
  function isTrustedOrigin(origin) {
    if (origin === window.location.origin) return true;
    let host;
    try {
      host = new URLCtor(origin).hostname;
    } catch (e) {
      return false;
    }
    // An empty domain would trust every host without a name; it trusts nothing instead.
    if (PRODUCT_DOMAIN !== '') {
      if (host === PRODUCT_DOMAIN) return true;
      const suffix = '.' + PRODUCT_DOMAIN;
      if (host.length >= suffix.length &&
          sliceString(host, host.length - suffix.length) === suffix) {
        return true;
      }
    }
    return host === 'localhost' || host === '127.0.0.1';
  }

  // Looked up at every call: the page-side API may be installed after this script.
  function invoke(cmd, args) {
    try {
      const api = window.__KELVO__;
      if (api && typeof api.invoke === 'function') return api.invoke(cmd, args);
    } catch (e) {
      // No API, or one that throws: the same as no native speech.
    }
    return null;
  }

  // A promise of true or false that never rejects. While the first probe waits for its
  // answer, later callers get false.
  function probeNativeTts() {
    if (nativeTtsProbed) return resolvedWith(nativeTtsAvailable);
    nativeTtsProbed = true;
    const result = invoke('tts_available', {});
    try {
      if (result !== null && result !== undefined && typeof result.then === 'function') {
        return resolvedWith(result.then(
            function (answer) {
              nativeTtsAvailable = !!answer;
              return nativeTtsAvailable;
            },
            function () {
              nativeTtsAvailable = false;
              return false;
            }));
      }
    } catch (e) {
      // A result whose `then` cannot be used counts as no answer.
    }
    nativeTtsAvailable = false;
    return resolvedWith(false);
  }

  // A page can dispatch message events of its own making, with data whose fields throw when
  // read (a getter, a revoked proxy). That is the page's error, not one to raise from here.
  function onMessage(event) {
    try {
      handleMessage(event);
    } catch (e) {
      // Ignored like any other message the bridge cannot read.
    }
  }

  function handleMessage(event) {
    const data = event.data;
    if (!data) return;
    const type = data.type;
    if (typeof type !== 'string' || !startsWith(type, 'kelvo.tts.')) return;
    const origin = event.origin;
    if (!isTrustedOrigin(origin)) return;

    if (type === 'kelvo.tts.speak') {
      // Cut first, then trim: leading blanks count towards the 400.
      const rawText = data.text;
      const text = typeof rawText === 'string' ? trimString(sliceString(rawText, 0, MAX_TEXT)) : '';
      if (text === '') return;
      const rawLang = data.lang;
      const lang = typeof rawLang === 'string' ? rawLang : 'fa-IR';
      const rawRate = data.rate;
      const rate = typeof rawRate === 'number' && rawRate > 0 && rawRate <= 2 ? rawRate : 1.0;
      probeNativeTts().then(function (available) {
        // A failed speak is left to the page's handling of unhandled rejections.
        if (available) invoke('tts_speak', {text: text, lang: lang, rate: rate});
      });
      return;
    }

    if (type === 'kelvo.tts.stop') {
      // A stop never starts the probe: before speech is known to exist there is none to stop.
      if (nativeTtsAvailable) invoke('tts_stop', {});
      return;
    }

    if (type === 'kelvo.tts.ping') {
      const source = event.source;
      probeNativeTts().then(function (available) {
        if (!available) return;
        try {
          // A frame of origin "null" can only be addressed as "*".
          const target = origin === 'null' ? '*' : origin;
          (source || window).postMessage({type: 'kelvo.tts.pong'}, target);
        } catch (e) {
          // The frame went away or cannot be posted to.
        }
      });
    }
    // Any other type is ignored: our own pong, posted to this window, ends here.
  }

  // No page script has run yet, so this is still the browser's own addEventListener.
  window.addEventListener('message', onMessage);
})();

// Demo panel for the Kelvo wellbeing desktop shell. It uses the shell the way the real panel
// does: speech through the kelvo.tts.* window messages that the shell's bridge answers, and
// the update commands through the page-side API `window.__KELVO__`. It also has to behave
// when opened in a plain browser, where neither exists.

const CHUNK_BYTES = 512 * 1024; // raw bytes per kelvo_update_chunk call
const PONG_WAIT_MS = 1500; // the bridge answers a ping only when native speech exists
const MAX_SPOKEN = 400; // the bridge reads at most this many UTF-16 code units

const api = window.__KELVO__ || null;
const $ = (id) => document.getElementById(id);

// Errors from commands are plain strings; anything else (a TypeError from our own code) is
// shown by its message.
function errorText(err) {
  if (typeof err === 'string') return err;
  if (err && typeof err.message === 'string') return err.message;
  return String(err);
}

function formatBytes(n) {
  if (n < 1024) return `${n} B`;
  if (n < 1024 * 1024) return `${(n / 1024).toFixed(1)} KiB`;
  return `${(n / (1024 * 1024)).toFixed(1)} MiB`;
}

// ---------------------------------------------------------------------------------------------
// Speech

const speech = {
  // 'checking' until a pong or the wait runs out; then 'native', 'browser' or 'none'.
  state: 'checking',
};

function setSpeechState(state) {
  speech.state = state;
  const pill = $('speech-status');
  const note = $('speech-note');
  pill.dataset.state = state;
  const texts = {
    checking: ['Looking for native speech…', ''],
    native: ['Native speech', ''],
    browser: [
      'Browser voice',
      'No native speech answered, so this page reads with the browser’s own voice. ' +
        'In the shell, install speech-dispatcher (spd-say) for the desktop’s voices.',
    ],
    none: [
      'No speech',
      'No native speech answered within 1.5 s, and this browser has no voice of its own. ' +
        'In the shell, install speech-dispatcher (spd-say) to hear the text.',
    ],
  };
  const [label, hint] = texts[state];
  pill.textContent = label;
  note.textContent = hint;
  note.hidden = hint === '';
}

// The browser's own voice counts only when it has voices: WebKitGTK offers the interface
// even where no speech engine stands behind it.
function browserVoice() {
  return (
    'speechSynthesis' in window &&
    typeof window.SpeechSynthesisUtterance === 'function' &&
    window.speechSynthesis.getVoices().length > 0
  );
}

let pongTimer = 0;
window.addEventListener('message', (event) => {
  // Only the bridge in this same window answers our ping.
  if (event.source !== window) return;
  const data = event.data;
  if (!data || data.type !== 'kelvo.tts.pong') return;
  clearTimeout(pongTimer);
  // A late pong still counts: native speech wins over the browser's voice.
  setSpeechState('native');
});

function ping() {
  setSpeechState('checking');
  clearTimeout(pongTimer);
  pongTimer = setTimeout(() => {
    if (speech.state === 'checking') setSpeechState(browserVoice() ? 'browser' : 'none');
  }, PONG_WAIT_MS);
  window.postMessage({ type: 'kelvo.tts.ping' }, '*');
}

function speechValues() {
  const text = $('speech-text').value;
  const lang = $('speech-lang').value.trim() || 'fa-IR';
  const rate = Number($('speech-rate').value);
  return { text, lang, rate };
}

function speak() {
  const { text, lang, rate } = speechValues();
  if (text.trim() === '') {
    $('speech-text').focus();
    return;
  }
  // Always post: the bridge decides. It stays silent when there is no native speech.
  window.postMessage({ type: 'kelvo.tts.speak', text, lang, rate }, '*');
  if (speech.state === 'browser') {
    window.speechSynthesis.cancel();
    const utterance = new SpeechSynthesisUtterance(text.slice(0, MAX_SPOKEN).trim());
    utterance.lang = lang;
    utterance.rate = rate;
    window.speechSynthesis.speak(utterance);
  }
}

function stop() {
  window.postMessage({ type: 'kelvo.tts.stop' }, '*');
  if (speech.state === 'browser') window.speechSynthesis.cancel();
}

function showCount() {
  const n = $('speech-text').value.length;
  const counter = $('speech-count');
  counter.textContent =
    n > MAX_SPOKEN ? `${n} / ${MAX_SPOKEN}: only the first ${MAX_SPOKEN} are read` : `${n} / ${MAX_SPOKEN}`;
  counter.classList.toggle('over', n > MAX_SPOKEN);
}

function showRate() {
  $('speech-rate-value').textContent = `${Number($('speech-rate').value).toFixed(1)}×`;
}

// ---------------------------------------------------------------------------------------------
// Update

const update = {
  busy: false,
  sent: false, // a whole file has gone through begin and its chunks
};

function setUpdateStatus(state, text) {
  const status = $('update-status');
  status.dataset.state = state;
  status.textContent = text;
}

function refreshUpdateControls() {
  const hasFile = $('update-file').files.length > 0;
  $('update-file').disabled = !api || update.busy;
  $('update-send').disabled = !api || update.busy || !hasFile;
  $('update-install').disabled = !api || update.busy || !update.sent;
}

function showProgress({ received, total, percent }) {
  const bar = $('update-progress');
  const text = $('update-progress-text');
  if (percent < 0) {
    // No size announced: an indeterminate bar and the bytes so far.
    bar.removeAttribute('value');
    text.textContent = `${formatBytes(received)} received`;
  } else {
    bar.value = percent;
    text.textContent = `${formatBytes(received)} of ${formatBytes(total)} (${percent} %)`;
  }
}

// Base64 of a slice, done by the browser's own encoder rather than a string loop.
function base64Of(blob) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => {
      const url = String(reader.result);
      resolve(url.slice(url.indexOf(',') + 1));
    };
    reader.onerror = () => reject(reader.error ? reader.error.message : 'could not read the file');
    reader.readAsDataURL(blob);
  });
}

async function send() {
  const file = $('update-file').files[0];
  if (!api || !file || update.busy) return;
  update.busy = true;
  update.sent = false;
  refreshUpdateControls();
  await progressReady;
  $('update-progress').value = 0;
  $('update-progress-text').textContent = 'Starting…';
  try {
    setUpdateStatus('sending', `Starting the download of ${file.name}…`);
    const path = await api.invoke('kelvo_update_begin', { filename: file.name, total: file.size });
    $('update-path').textContent = path;
    $('update-path').parentElement.hidden = false;

    const pieces = Math.ceil(file.size / CHUNK_BYTES);
    let received = 0;
    for (let i = 0; i < pieces; i++) {
      const start = i * CHUNK_BYTES;
      const data = await base64Of(file.slice(start, start + CHUNK_BYTES));
      received = await api.invoke('kelvo_update_chunk', { data });
      setUpdateStatus('sending', `Sent piece ${i + 1} of ${pieces}; the shell has ${formatBytes(received)}.`);
    }
    update.sent = true;
    setUpdateStatus('sent', `The shell has all ${formatBytes(received)} of ${file.name}. Ready to install.`);
  } catch (err) {
    setUpdateStatus('error', `Update failed: ${errorText(err)}`);
  } finally {
    update.busy = false;
    refreshUpdateControls();
  }
}

async function install() {
  if (!api || !update.sent || update.busy) return;
  update.busy = true;
  refreshUpdateControls();
  setUpdateStatus('installing', 'Handing the installer to the system…');
  try {
    const path = await api.invoke('kelvo_update_install');
    setUpdateStatus('installed', `The installer ${path} has started. The shell closes in a moment.`);
    // The shell exits on its own shortly; nothing more to do here, so leave the controls off.
    return;
  } catch (err) {
    setUpdateStatus('error', `Install failed: ${errorText(err)}`);
  }
  update.busy = false;
  refreshUpdateControls();
}

// Resolves once the listener is in place, so that send() never misses the first events.
let progressReady = Promise.resolve();

async function listenForProgress() {
  try {
    await api.event.listen('kelvo://update-progress', (event) => showProgress(event.payload));
  } catch (err) {
    setUpdateStatus('error', `Cannot follow the progress: ${errorText(err)}`);
  }
}

// ---------------------------------------------------------------------------------------------
// Start

async function showAppInfo() {
  try {
    const [name, version] = await Promise.all([api.app.getName(), api.app.getVersion()]);
    $('app-name').textContent = name;
    $('app-version').textContent = version;
  } catch (err) {
    $('app-version').textContent = `(no app info: ${errorText(err)})`;
  }
}

function start() {
  $('speech-speak').addEventListener('click', speak);
  $('speech-stop').addEventListener('click', stop);
  $('speech-text').addEventListener('input', showCount);
  $('speech-rate').addEventListener('input', showRate);
  $('update-file').addEventListener('change', () => {
    update.sent = false;
    const file = $('update-file').files[0];
    setUpdateStatus(file ? 'ready' : 'idle', file ? `${file.name}, ${formatBytes(file.size)}` : '');
    refreshUpdateControls();
  });
  $('update-send').addEventListener('click', send);
  $('update-install').addEventListener('click', install);
  showCount();
  showRate();
  ping();

  if (api) {
    setUpdateStatus('idle', '');
    progressReady = listenForProgress();
    showAppInfo();
  } else {
    $('shell-note').hidden = false;
    setUpdateStatus('no-shell', 'Updates need the desktop shell.');
    $('app-version').textContent = '(not in the desktop shell)';
  }
  refreshUpdateControls();
}

start();

// Correct uses of the page-side API's declarations: this file must type-check as it stands.

import type { KelvoEvent, KelvoUnlisten } from 'kelvo-desktop-types';

async function speech(): Promise<void> {
  const available: boolean = await window.__KELVO__.invoke('tts_available', {});
  const alsoAvailable: boolean = await window.__KELVO__.invoke('tts_available');
  if (available && alsoAvailable) {
    const spoken: null = await window.__KELVO__.invoke('tts_speak', { text: 'سلام' });
    await window.__KELVO__.invoke('tts_speak', { text: 'hello', lang: 'en-US', rate: 1.5 });
    await __KELVO__.invoke('tts_stop');
    void spoken;
  }
}

async function update(file: Blob, chunks: string[], signature?: string): Promise<string> {
  const path: string = await window.__KELVO__.invoke('kelvo_update_begin', {
    filename: 'Kelvo-1.1.0.AppImage',
    total: file.size,
  });
  await window.__KELVO__.invoke('kelvo_update_begin', { filename: 'Kelvo-1.1.0.deb' });
  let received = 0;
  for (const data of chunks) {
    received = await window.__KELVO__.invoke('kelvo_update_chunk', { data });
  }
  void received;
  await window.__KELVO__.invoke('kelvo_update_install');
  await window.__KELVO__.invoke('kelvo_update_install', {});
  const installer: string = await window.__KELVO__.invoke('kelvo_update_install', { signature });
  return path + installer;
}

async function failures(): Promise<string> {
  try {
    await window.__KELVO__.invoke('tts_speak', { text: 'x' });
    return '';
  } catch (reason) {
    // A rejection carries the error string itself.
    return String(reason);
  }
}

async function events(): Promise<void> {
  const unlisten: KelvoUnlisten = await window.__KELVO__.event.listen(
    'kelvo://update-progress',
    (e) => {
      const percent: number = e.payload.percent;
      const progress: string = `${e.payload.received} of ${e.payload.total}`;
      const name: 'kelvo://update-progress' = e.event;
      void percent, progress, name;
    },
  );
  await unlisten();
  // An event of one's own, through the untyped form.
  await window.__KELVO__.event.listen<{ step: number }>('my-app://step', (e: KelvoEvent<string, { step: number }>) => {
    const step: number = e.payload.step;
    void step;
  });
}

async function untyped(): Promise<void> {
  // A command of the application layer's own, or one newer than these declarations.
  const answer = await window.__KELVO__.invoke<unknown>('my_command', { anything: [1, 2] });
  const bytes = await window.__KELVO__.invoke<number>('my_bytes', new Uint8Array([1, 2, 3]));
  await window.__KELVO__.invoke<null>('my_buffer', new ArrayBuffer(4));
  void answer, bytes;
}

async function info(): Promise<string> {
  const name: string = await window.__KELVO__.app.getName();
  const version: string = await window.__KELVO__.app.getVersion();
  const id: string = await window.__KELVO__.app.getIdentifier();
  const inShell: boolean = window.__KELVO_DESKTOP__ === true;
  return `${name} ${version} ${id} ${inShell}`;
}

void speech, update, failures, events, untyped, info;

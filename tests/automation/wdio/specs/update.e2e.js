import { browser, expect } from '@wdio/globals';

describe('a command that fails', () => {
  it('hands its reason back', async () => {
    const answer = await browser.executeAsync((done) => {
      window.__KELVO__.invoke('kelvo_update_chunk', { data: 'AAAA' }).then(
        (value) => done({ ok: value, reason: null }),
        (reason) => done({ ok: null, reason: String(reason) }));
    });
    expect(answer).toEqual({ ok: null, reason: 'no download in progress' });
  });

  it('must not call its member "error"', async () => {
    // WebdriverIO takes any `error` member of a script's result for a protocol error.
    await expect(browser.executeAsync((done) => done({ ok: null, error: 'no download in progress' })))
      .rejects.toThrow();
  });
});

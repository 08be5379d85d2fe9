import { browser, expect } from '@wdio/globals';

describe('the panel window', () => {
  it('shows the embedded page', async () => {
    await expect(browser).toHaveUrl('kelvo://localhost/index.html');
  });

  it('answers the app information calls', async () => {
    // Settle in the page and hand back {ok, reason}: a promise rejected with a bare string
    // would lose its text on the way through WebDriver.
    const answer = await browser.executeAsync((done) => {
      window.__KELVO__.app.getName().then(
        (value) => done({ ok: value, reason: null }),
        (reason) => done({ ok: null, reason: String(reason) }));
    });
    expect(answer).toEqual({ ok: 'Kelvo-wellbeing', reason: null });
  });
});

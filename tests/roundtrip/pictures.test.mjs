// Image links as pictures, against the offline demo and a real host of
// pictures over HTTPS: off by default, with nothing asked of the host;
// on, a small picture of a link that is one, and a plain link for the rest.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import {
  appendLog, freshPage, launchBrowser, startDemo, startPictureHost, until, waitState, waitText,
} from './lib.mjs';

let demo;
let browser;
let host;

before(async () => {
  [demo, browser, host] = await Promise.all([startDemo(), launchBrowser(), startPictureHost()]);
});

after(async () => {
  await browser?.close();
  await demo?.stop();
  await host?.stop();
});

test('pictures: none while the setting is off, with nothing asked of their host; on, a small one that opens whole', async () => {
  // The host's certificate is its own: the browser takes it as a user would
  // take the host's.
  const page = await freshPage(browser, demo, { context: { ignoreHTTPSErrors: true } });
  const log = page.getByRole('log', { name: 'Conversation' });
  const cat = host.url('/cat.png');
  appendLog(demo, [`:alice!a@h PRIVMSG #wicker :look ${cat} here`]);
  await waitText(page, `look ${cat} here`);
  assert.equal(await log.getByRole('link', { name: cat, exact: true }).getAttribute('href'), cat);
  assert.equal(await log.getByRole('img').count(), 0);
  // Even the page's own code may not reach the host while the setting is off.
  const reached = await page.evaluate((url) => fetch(url, { mode: 'cors' }).then(() => true, () => false), cat);
  assert.equal(reached, false, 'the policy lets no connection to another host through');
  assert.deepEqual(host.requests, []);

  await page.getByRole('button', { name: 'Settings' }).click();
  const reloaded = page.waitForEvent('load');
  await page.getByRole('dialog', { name: 'Settings' })
    .getByLabel('Image links as small pictures').click();
  await reloaded;
  await waitState(page, 'live');
  const picture = log.getByRole('link', { name: 'Picture from ' + new URL(cat).host });
  await picture.waitFor();
  assert.equal(await picture.getAttribute('href'), cat);
  const box = await picture.boundingBox();
  assert.ok(box.height <= 170 && box.width <= 260, `${box.width}×${box.height} px`);
  assert.deepEqual(host.requests.map((r) => [r.path, r.referer, r.cookie]), [['/cat.png', null, null]]);

  // Too big, no picture, another host's page not shared, or plain http:
  // links stay links.
  const others = ['/big.png', '/page.png', '/closed.png'].map((p) => host.url(p));
  const plain = `http://127.0.0.1:9/cat.png`;
  appendLog(demo, [...others, plain].map((url) => `:alice!a@h PRIVMSG #wicker :${url}`));
  await waitText(page, plain);
  await until('the host asked', () => host.requests.length === 4);
  await page.waitForTimeout(500);
  assert.equal(await log.getByRole('link', { name: /^Picture from / }).count(), 1);
  assert.deepEqual(host.requests.slice(1).map((r) => r.path).sort(), ['/big.png', '/closed.png', '/page.png']);

  // A click opens it whole, in a page of its own.
  const [opened] = await Promise.all([page.context().waitForEvent('page'), picture.click()]);
  await opened.waitForLoadState();
  assert.equal(opened.url(), cat);
  await opened.close();

  // Off again: the pictures go, and the host hears nothing more.
  const asked = host.requests.length;
  await page.getByRole('button', { name: 'Settings' }).click();
  const dialog = page.getByRole('dialog', { name: 'Settings' });
  await dialog.getByLabel('Image links as small pictures').uncheck();
  await dialog.getByRole('button', { name: 'Done' }).click();
  await picture.waitFor({ state: 'detached' });
  appendLog(demo, [`:alice!a@h PRIVMSG #wicker :again ${cat}`]);
  await waitText(page, `again ${cat}`);
  assert.equal(await log.getByRole('img').count(), 0);
  assert.equal(host.requests.length, asked, 'nothing more asked');
  await page.context().close();
});

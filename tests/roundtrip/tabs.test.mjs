// The tabs of one browser against the offline demo over plain HTTP/1.1,
// where Chromium opens at most six connections to one server: they share
// one stream per network, and the token is in no address the page asks for.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import {
  appendLog, cgiPids, launchBrowser, login, openWicker, rotate, shownTexts, startDemo, type, until,
  waitState, waitText, WELCOME,
} from './lib.mjs';

let demo;
let browser;

before(async () => {
  [demo, browser] = await Promise.all([startDemo(), launchBrowser()]);
});

after(async () => {
  await browser?.close();
  await demo?.stop();
});

// Each text shown exactly once, in every page.
async function shownOnce(pages, texts) {
  for (const [i, page] of pages.entries()) {
    for (const t of texts) await waitText(page, t);
    const shown = await shownTexts(page);
    for (const t of texts) {
      assert.equal(shown.filter((s) => s === t).length, 1, `tab ${i}: ${t} in ${shown.join(' | ')}`);
    }
  }
}

test('eight tabs share one stream: all live, commands from each delivered, the lead passed on', async () => {
  await rotate(demo);
  appendLog(demo, WELCOME);
  const context = await browser.newContext();
  const requests = [];
  context.on('request', (r) => requests.push(r));
  const first = await context.newPage();
  await login(first, demo, { remember: true });
  await waitState(first, 'live');
  const pages = [first];
  for (let i = 1; i < 8; i++) {
    const page = await context.newPage();
    await page.goto(demo.url);
    pages.push(page);
  }
  for (const page of pages) {
    await waitState(page, 'live');
    await openWicker(page);
  }
  await until('one stream', () => cgiPids(demo, 'default').length === 1);

  for (const [i, page] of pages.entries()) await type(page, `from tab ${i}`);
  await shownOnce(pages, pages.map((_, i) => `from tab ${i}`));

  // The first tab leads; closing it hands the stream to another, which
  // resumes where the lines stopped: what comes meanwhile arrives once.
  for (let round = 0; round < 3; round++) {
    await pages.shift().close();
    appendLog(demo, [`:alice!a@h PRIVMSG #wicker :after close ${round}`]);
    await shownOnce(pages, [`after close ${round}`]);
    await type(pages.at(-1), `still sending ${round}`);
    await shownOnce(pages, [`still sending ${round}`]);
  }
  await until('one stream after the hand-overs', () => cgiPids(demo, 'default').length === 1);

  const token = demo.tokens.default;
  const urls = requests.map((r) => r.url());
  assert.deepEqual(urls.filter((u) => u.includes(token)), [], 'no address holds the token');
  const asks = requests.filter((r) => r.url().endsWith('/wicker.cgi'));
  assert.ok(asks.length > 0);
  for (const r of asks) {
    assert.equal(r.method(), 'POST');
    assert.match(r.postData(), new RegExp(`(^|&)auth=${token}(&|$)`));
  }
  await context.close();
});

test('a tab opened while the log is still empty follows without a stream of its own', async () => {
  // The program answers nothing, not even its head, until the log has a
  // line: a stream of the second tab's own would wait as long. A file
  // that the connection process starts holds its head at once, so the
  // test points current at an empty one, as a new tree's first log is.
  const tmp = path.join(demo.net, '.current.test');
  fs.writeFileSync(path.join(demo.net, 'log.empty'), '');
  fs.symlinkSync('log.empty', tmp);
  fs.renameSync(tmp, path.join(demo.net, 'current'));
  const context = await browser.newContext();
  const first = await context.newPage();
  await login(first, demo, { remember: true });
  await until('the first tab\'s stream', () => cgiPids(demo, 'default').length === 1);
  const second = await context.newPage();
  const asked = [];
  second.on('request', (r) => { if (r.url().endsWith('/wicker.cgi')) asked.push(r.method()); });
  await second.goto(demo.url);
  await second.getByText('Reading the log…').waitFor();
  appendLog(demo, [...WELCOME, ':alice!a@h PRIVMSG #wicker :the first line']);
  for (const page of [first, second]) {
    await waitState(page, 'live');
    await openWicker(page);
  }
  await shownOnce([first, second], ['the first line']);
  assert.deepEqual(asked, [], 'the second tab asked for no stream');
  await context.close();
});

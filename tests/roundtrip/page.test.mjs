// The page against the offline demo: the real CGI under lighttpd, the test
// writing log lines itself.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import {
  appendLog, cgiPids, current, launchBrowser, logFrom, login, pageLines, rotate,
  startDemo, until, waitState,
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

// Each test starts on a log file of its own, so what the page shows can be
// compared with the whole of it.
async function freshPage(viewport = { width: 960, height: 600 }) {
  await rotate(demo);
  const page = await browser.newPage({ viewport });
  await login(page, demo);
  await waitState(page, 'live');
  return page;
}

function waitLine(page, raw) {
  return page.waitForFunction((r) => [...document.querySelectorAll('#log .line')]
    .some((e) => e.title === r), raw, { timeout: 10000 });
}

test('log lines are shown as text, one element per line of a message', async () => {
  const page = await freshPage();
  assert.ok(!page.url().includes(demo.token), 'the token stays out of the address bar');
  const hostile = [
    '<script>window.pwned = 1</script>',
    '<img src=x onerror="window.pwned = 1">',
    ':eve!e@h PRIVMSG #wicker :<img src=x onerror="window.pwned = 1"> &amp; <b>bold</b>',
    ':eve!e@h PRIVMSG #wicker :\x01ACTION <svg onload="window.pwned = 1">\x01',
  ];
  const written = appendLog(demo, hostile);
  await waitLine(page, written.at(-1));
  assert.deepEqual(await pageLines(page), logFrom(demo, current(demo)));
  const shown = await page.$$eval('#log .line', (els) => els.map((e) => e.textContent));
  assert.ok(shown.some((t) => t.includes('<script>window.pwned = 1</script>')));
  assert.ok(shown.some((t) => t.includes('<img src=x onerror="window.pwned = 1"> &amp; <b>bold</b>')));
  assert.ok(shown.some((t) => t.includes('* eve <svg onload="window.pwned = 1">')));
  assert.equal(await page.$$eval('#log img, #log script, #log svg, #log b', (e) => e.length), 0);
  assert.equal(await page.evaluate(() => window.pwned), undefined);
  await page.close();
});

test('a wrong token is refused and the refusal shown', async () => {
  const page = await browser.newPage();
  await login(page, demo, { token: demo.token + 'x' });
  await waitState(page, 'refused');
  assert.equal(await page.textContent('#notice'), 'NO: Invalid authtok');
  await page.close();
});

test('commands are posted without the token in a URL; a refusal is shown and the text kept', async () => {
  const page = await freshPage();
  const urls = [];
  page.on('request', (r) => { if (r.method() === 'POST') urls.push(r.url()); });
  const outq = path.join(demo.net, 'outq');

  fs.renameSync(outq, outq + '.away');
  try {
    await page.fill('#input', 'hello with no queue');
    await page.press('#input', 'Enter');
    await page.waitForSelector('#notice:not([hidden])');
    const notice = await page.textContent('#notice');
    assert.match(notice, /^NO: Cannot create outq file\nopen networks\/default\/outq\/cgi\.\d+: no such file or directory$/);
    assert.equal(await page.inputValue('#input'), 'hello with no queue');
  } finally {
    fs.renameSync(outq + '.away', outq);
  }

  await page.press('#input', 'Enter');
  await page.waitForSelector('#notice', { state: 'hidden' });
  await page.waitForFunction(() => [...document.querySelectorAll('#log .line')]
    .some((e) => e.title.endsWith(' PRIVMSG #wicker :hello with no queue')));
  assert.equal(await page.inputValue('#input'), '');

  // A slash word the server does not know would go out as text: the page
  // refuses it itself and sends nothing.
  await page.fill('#input', '/join #elsewhere');
  await page.press('#input', 'Enter');
  await page.waitForSelector('#notice:not([hidden])');
  assert.match(await page.textContent('#notice'), /^Unknown command \/join/);
  assert.equal(urls.length, 2);
  for (const u of urls) assert.ok(!u.includes(demo.token), u);
  await page.close();
});

test('a cut stream shows reconnecting, then resumes without a line lost or repeated', async () => {
  const page = await freshPage();
  appendLog(demo, ['before the cut']);
  await page.waitForFunction(() => document.querySelector('#log').textContent.includes('before the cut'));
  const [pid] = await until('the stream process', () => cgiPids(demo).length === 1 && cgiPids(demo));
  process.kill(pid, 'SIGKILL');
  await waitState(page, 'reconnecting');
  const written = appendLog(demo, ['during the cut 1', 'during the cut 2']);
  await waitState(page, 'live');
  await waitLine(page, written.at(-1));
  const later = appendLog(demo, ['after the cut']);
  await waitLine(page, later[0]);
  assert.deepEqual(await pageLines(page), logFrom(demo, current(demo)));
  await page.close();
});

test('the view follows new lines at the bottom and stays put when scrolled up', async () => {
  const page = await freshPage();
  const many = appendLog(demo, Array.from({ length: 300 }, (_, i) => `filler line ${i}`));
  await waitLine(page, many.at(-1));
  const bottomGap = () => page.$eval('#log', (l) => l.scrollHeight - l.scrollTop - l.clientHeight);
  assert.ok(await bottomGap() < 8);

  await page.$eval('#log', (l) => { l.scrollTop = 100; });
  const more = appendLog(demo, ['while scrolled up']);
  await waitLine(page, more[0]);
  assert.equal(await page.$eval('#log', (l) => l.scrollTop), 100);

  await page.$eval('#log', (l) => { l.scrollTop = l.scrollHeight; });
  const last = appendLog(demo, ['back at the bottom']);
  await waitLine(page, last[0]);
  assert.ok(await bottomGap() < 8);
  await page.close();
});

test('a large backlog keeps only the newest few thousand lines', async () => {
  const page = await freshPage();
  const lines = appendLog(demo, Array.from({ length: 9000 }, (_, i) => `backlog ${i}`));
  await waitLine(page, lines.at(-1));
  const shown = await pageLines(page);
  assert.ok(shown.length >= 1000 && shown.length <= 5000, `${shown.length} lines kept`);
  assert.deepEqual(shown, logFrom(demo, current(demo)).slice(-shown.length));
  await page.close();
});

test('screenshot of a conversation', async () => {
  const page = await freshPage({ width: 960, height: 600 });
  const lines = appendLog(demo, [
    ':irc.example.net 001 demo :Welcome to the network',
    ':demo!demo@example.net JOIN #wicker',
    ':irc.example.net 332 demo #wicker :Plans for the release',
    ':alice!alice@example.net PRIVMSG #wicker :morning! did the new build go out?',
    ':bob!bob@example.net PRIVMSG #wicker :yes, an hour ago',
    ':demo!demo@example.net PRIVMSG #wicker :the page picked up right where it left off after my laptop slept',
    ':alice!alice@example.net PRIVMSG #wicker :\x01ACTION cheers\x01',
    ':carol!carol@example.net JOIN #wicker',
    ':carol!carol@example.net PRIVMSG #wicker :hi all, what did I miss?',
    ':bob!bob@example.net PRIVMSG #wicker :the release, and <b>no</b> lost lines',
    ':demo!demo@example.net PRIVMSG #wicker :welcome carol',
  ]);
  await waitLine(page, lines.at(-1));
  await page.fill('#input', '/me waves');
  const file = process.env.WICKER_SCREENSHOT || path.join(os.tmpdir(), 'wicker-screenshot.png');
  fs.mkdirSync(path.dirname(file), { recursive: true });
  await page.screenshot({ path: file });
  await page.close();
});

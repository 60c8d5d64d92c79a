// Reading the whole log in Chromium against the offline demo: scrollback to
// the first line, search, the marker above the first unread line.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import {
  appendLog, bufferButton, freshPage, launchBrowser, messageInput, shownTexts, startDemo, waitText,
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

const WELCOME = [
  ':irc.example.net 001 demo :Welcome to the network',
  ':demo!demo@example.net JOIN #wicker',
  ':demo!demo@example.net JOIN #other',
];

// A log file of its own, a browser profile of its own, #wicker open.
const open = (lines) => freshPage(browser, demo, { lines: [...WELCOME, ...lines] });

const numbers = async (page) => (await shownTexts(page)).filter((t) => t.startsWith('line '))
  .map((t) => Number(t.split(' ')[1]));

test('a buffer of 20,000 lines: Home goes to its first line, where the log starts; every line on the way', async () => {
  const page = await open(Array.from({ length: 20000 }, (_, i) => `:alice!a@h PRIVMSG #wicker :line ${i} of many`));
  await waitText(page, 'line 19999 of many');
  const log = page.getByRole('log', { name: 'Conversation' });
  await log.focus();
  await page.keyboard.press('Home');
  await waitText(page, 'line 0 of many');
  const start = page.getByRole('note');
  assert.match(await start.textContent(), /^The log starts on \w+ \d{4}-\d\d-\d\d at \d\d:\d\d:\d\d\.$/);
  assert.equal(await log.evaluate((l) => l.scrollTop), 0);

  // Scrolling down from there builds the next lines, in order, none missing.
  let seen = await numbers(page);
  for (let i = 0; i < 8; i++) {
    await log.evaluate((l) => { l.scrollTop = l.scrollHeight; l.dispatchEvent(new Event('scroll')); });
    const now = await numbers(page);
    assert.ok(now.length <= 600, `${now.length} built`);
    assert.deepEqual(now, now.map((_, j) => now[0] + j), 'in order, none missing');
    assert.ok(now.at(-1) > seen.at(-1), 'newer lines came');
    seen = now;
  }
  assert.equal(await start.count(), 0, 'the top of the log is no longer built');
  // The way back: the button, and Ctrl+Home / Ctrl+End from the input.
  await page.getByRole('button', { name: 'Scroll to the newest' }).click();
  await waitText(page, 'line 19999 of many');
  await messageInput(page).press('Control+Home');
  await waitText(page, 'line 0 of many');
  await messageInput(page).press('Control+End');
  await waitText(page, 'line 19999 of many');
  await page.context().close();
});

test('search finds a line in the whole log and opens it in its context', async () => {
  const page = await open([
    ':bob!b@h PRIVMSG #other :the Needle is in #other',
    ...Array.from({ length: 5000 }, (_, i) => `:alice!a@h PRIVMSG #wicker :line ${i} of hay`),
    ':carol!c@h PRIVMSG #wicker :a needle, but newer',
  ]);
  await waitText(page, 'a needle, but newer');
  await page.getByRole('log').click();
  await page.keyboard.press('Control+F');
  const search = page.getByRole('search', { name: 'Search the log' });
  await search.getByRole('searchbox', { name: 'Search the log' }).fill('NEEDLE');
  const results = search.getByRole('list', { name: 'Results' }).getByRole('button');
  await search.getByRole('status').getByText('1 line in #wicker').waitFor();
  assert.deepEqual(await results.allTextContents(), [await results.first().textContent()]);
  assert.match(await results.first().textContent(), /^\d{4}-\d\d-\d\d \d\d:\d\d #wicker carol a needle, but newer$/);

  await search.getByRole('combobox', { name: 'Search in' }).selectOption('the whole network');
  await search.getByRole('status').getByText('2 lines in default').waitFor();
  const texts = await results.allTextContents();
  assert.match(texts[0], / #wicker carol a needle, but newer$/);
  assert.match(texts[1], / #other bob the Needle is in #other$/);
  assert.equal(await results.nth(1).locator('mark').textContent(), 'Needle');

  // The older one opens #other at that line; Escape closes the search.
  await results.nth(1).click();
  await page.getByRole('heading', { name: '#other', level: 1 }).waitFor();
  assert.equal(await page.locator('#log .line.found .text').textContent(), 'the Needle is in #other');
  await page.keyboard.press('Escape');
  assert.equal(await search.isVisible(), false);

  // A line deep in a long buffer opens with its neighbours around it.
  await page.getByRole('button', { name: 'Search' }).click();
  await search.getByRole('combobox', { name: 'Search in' }).selectOption('the whole network');
  await search.getByRole('searchbox', { name: 'Search the log' }).fill('line 1234 of');
  await search.getByRole('status').getByText('1 line in default').waitFor();
  await results.first().click();
  await page.getByRole('heading', { name: '#wicker', level: 1 }).waitFor();
  const found = page.locator('#log .line.found');
  assert.equal(await found.locator('.text').textContent(), 'line 1234 of hay');
  assert.ok(await found.isVisible());
  const around = await numbers(page);
  assert.ok(around.includes(1200) && around.includes(1260), `${around[0]}..${around.at(-1)}`);
  await page.context().close();
});

test('the marker line sits above the first unread line until the buffer is left; Alt+A goes where the activity is', async () => {
  const page = await open(Array.from({ length: 30 }, (_, i) => `:alice!a@h PRIVMSG #wicker :read ${i}`));
  await waitText(page, 'read 29');
  await bufferButton(page, '#other').click();
  await page.getByRole('heading', { name: '#other', level: 1 }).waitFor();
  appendLog(demo, [':alice!a@h PRIVMSG #wicker :unread one', ':alice!a@h PRIVMSG #wicker :unread two',
    ':bob!b@h PRIVMSG demo :psst, demo']);
  await page.waitForFunction(() => document.title.startsWith('(3, 1!) '));
  const marker = page.getByRole('separator', { name: 'New messages' });
  assert.equal(await marker.count(), 0);

  // Alt+A: the highlight first (bob's message), then the unread channel.
  await messageInput(page).press('Alt+A');
  await page.getByRole('heading', { name: 'bob', level: 1 }).waitFor();
  await messageInput(page).press('Alt+A');
  await page.getByRole('heading', { name: '#wicker', level: 1 }).waitFor();
  await marker.waitFor();
  const next = await marker.evaluate((m) => {
    let e = m.nextElementSibling;
    while (e && !e.classList.contains('line')) e = e.nextElementSibling;
    return e.querySelector('.text').textContent;
  });
  assert.equal(next, 'unread one');
  const before = await marker.evaluate((m) => m.previousElementSibling.querySelector('.text').textContent);
  assert.equal(before, 'read 29');

  // New lines while the buffer is open leave it where it is; leaving takes it away.
  appendLog(demo, [':alice!a@h PRIVMSG #wicker :read as it came']);
  await waitText(page, 'read as it came');
  assert.equal(await marker.count(), 1);
  await messageInput(page).press('Alt+A');
  assert.equal(await page.getByRole('heading', { name: '#wicker', level: 1 }).count(), 1, 'no activity elsewhere');
  await bufferButton(page, '#other').click();
  await bufferButton(page, '#wicker').click();
  await page.getByRole('heading', { name: '#wicker', level: 1 }).waitFor();
  assert.equal(await marker.count(), 0);
  await page.context().close();
});

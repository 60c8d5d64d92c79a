// What asks for the user's attention, against the offline demo: the
// mentions, highlight words of one's own, a muted channel, and the
// switcher, each by role and name as a user finds them.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import {
  appendLog, bufferButton, freshPage as openFresh, launchBrowser, messageInput, startDemo, type,
  until, waitState, waitText, WELCOME,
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

const LINES = [...WELCOME, ':demo!demo@example.net JOIN #zeta'];
const freshPage = () => openFresh(browser, demo, { lines: LINES });

// The buffer's badge, and what its button says of it beyond its name.
async function counts(page, name) {
  const button = bufferButton(page, name);
  return button.evaluate((b) => [b.querySelector('.badge').hidden ? '' : b.querySelector('.badge').textContent,
    document.getElementById(b.getAttribute('aria-describedby')).textContent]);
}

async function settings(page, change) {
  await page.getByRole('button', { name: 'Settings' }).click();
  const dialog = page.getByRole('dialog', { name: 'Settings' });
  await change(dialog);
  await dialog.getByRole('button', { name: 'Done' }).click();
}

test('the mentions list every highlight across buffers, newest first, and open one in its context', async () => {
  const page = await freshPage();
  const filler = Array.from({ length: 300 }, (_, i) => `:bob!b@h PRIVMSG #zeta :filler ${i}`);
  appendLog(demo, [':alice!a@h PRIVMSG #zeta :demo: the first', ...filler,
    ':bob!b@h PRIVMSG #wicker :nothing for you', ':carol!c@h PRIVMSG demo :a private word',
    ':bob!b@h PRIVMSG #wicker :is DEMO around?']);
  await waitText(page, 'is DEMO around?');
  await page.keyboard.press('Alt+M');
  const panel = page.getByRole('region', { name: 'Mentions' });
  const items = panel.getByRole('list', { name: 'Mentions' }).getByRole('button');
  await until('the mentions', async () => (await items.count()) === 2);
  assert.deepEqual((await items.allTextContents()).map((t) => t.replace(/^\S+ \S+ /, '')),
    ['#wicker bob is DEMO around?', '#zeta alice demo: the first']);

  await items.nth(1).click();
  await page.getByRole('heading', { name: '#zeta', level: 1 }).waitFor();
  const found = page.getByRole('log').locator('.line.found');
  assert.equal(await found.locator('.text').textContent(), 'demo: the first');
  assert.ok(await found.isVisible(), 'the line is in view');

  // While open it follows new ones; the header's button closes it.
  appendLog(demo, [':dave!d@h PRIVMSG #zeta :demo, one more']);
  await until('the new mention', async () => (await items.count()) === 3);
  assert.match(await items.first().textContent(), /#zeta dave demo, one more$/);
  await page.getByRole('banner').getByRole('button', { name: 'Mentions' }).click();
  await panel.waitFor({ state: 'hidden' });
  await page.context().close();
});

test('highlight words of one\'s own count like the own nick, as whole words in any case', async () => {
  const page = await freshPage();
  await settings(page, (dialog) =>
    dialog.getByLabel('Highlight words, besides your nick (separated by commas)').fill('cake, the lounge'));
  appendLog(demo, [':alice!a@h PRIVMSG #zeta :cakes are not it', ':alice!a@h PRIVMSG #zeta :see The Lounge']);
  await until('the counts', async () => (await counts(page, '#zeta'))[0] === '2!');
  assert.deepEqual(await counts(page, '#zeta'), ['2!', '2 unread, 1 highlighted']);
  await bufferButton(page, '#zeta').click();
  const lines = page.getByRole('log').locator('.line');
  assert.deepEqual(await lines.evaluateAll((els) => els.filter((e) => e.classList.contains('hl'))
    .map((e) => e.querySelector('.text').textContent)), ['see The Lounge']);
  await page.context().close();
});

test('a muted channel counts no lines, only highlights unless those are muted too; the mute is kept', async () => {
  const page = await freshPage();
  await bufferButton(page, '#zeta').click();
  await settings(page, (dialog) => dialog.getByLabel('Mute #zeta').selectOption({ label: 'Muted: only highlights count' }));
  await bufferButton(page, '#wicker').click();
  appendLog(demo, [':alice!a@h PRIVMSG #zeta :one', ':alice!a@h PRIVMSG #zeta :two']);
  await bufferButton(page, '#wicker').click();
  appendLog(demo, [':alice!a@h PRIVMSG #wicker :here']);
  await waitText(page, 'here');
  assert.deepEqual(await counts(page, '#zeta'), ['', 'muted']);
  appendLog(demo, [':alice!a@h PRIVMSG #zeta :demo: you?']);
  await until('the highlight', async () => (await counts(page, '#zeta'))[0] === '1!');
  assert.equal(await page.title(), '(1, 1!) #wicker – wicker');

  await bufferButton(page, '#zeta').click();
  await settings(page, (dialog) => dialog.getByLabel('Mute #zeta').selectOption({ label: 'Muted, highlights too' }));
  await bufferButton(page, '#wicker').click();
  appendLog(demo, [':alice!a@h PRIVMSG #zeta :demo: still?', ':alice!a@h PRIVMSG #wicker :after']);
  await waitText(page, 'after');
  assert.deepEqual(await counts(page, '#zeta'), ['', 'muted']);
  assert.equal(await page.title(), '#wicker – wicker');

  await page.reload();
  await waitState(page, 'live');
  await bufferButton(page, '#zeta').waitFor();
  assert.deepEqual(await counts(page, '#zeta'), ['', 'muted']);
  await page.context().close();
});

test('the switcher opens any buffer by keyboard alone, and /help lists it', async () => {
  const page = await freshPage();
  appendLog(demo, [':alice!a@h PRIVMSG demo :psst']);
  await bufferButton(page, 'alice').waitFor();
  await messageInput(page).focus();
  await page.keyboard.press('Alt+J');
  const dialog = page.getByRole('dialog', { name: 'Jump to a buffer' });
  const field = dialog.getByRole('combobox', { name: 'Buffer' });
  await page.keyboard.type('zt');
  assert.equal(await field.inputValue(), 'zt');
  assert.deepEqual(await dialog.getByRole('option').allTextContents(), ['#zeta default']);
  await page.keyboard.press('Enter');
  await page.getByRole('heading', { name: '#zeta', level: 1 }).waitFor();
  assert.equal(await dialog.isVisible(), false);

  // Empty, it offers the buffer opened before first; ↓ and Enter take the next.
  await page.keyboard.press('Alt+J');
  const options = await dialog.getByRole('option').allTextContents();
  assert.equal(options[0], '#wicker default');
  assert.equal(options.at(-1), '#zeta default', 'the open one last');
  await page.keyboard.press('ArrowDown');
  const next = options[1].split(' ')[0];
  await page.keyboard.press('Enter');
  await page.getByRole('heading', { name: next, level: 1 }).waitFor();

  await type(page, '/help');
  await page.getByRole('alert').getByText(/^\/jump \[name\]: find a buffer of any network by its name \(also Alt\+J\)$/m).waitFor();
  await page.context().close();
});

// The page's shell against the offline demo: composing (several lines,
// formatting keys, the palette, the preview), the login's names, the
// network in the header, and audits of touch targets and contrast.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import {
  appendLog, bufferButton, cgiPids, freshPage as openFresh, launchBrowser, login, lowContrast,
  messageInput, shownTexts, smallTargets, startDemo, type, until, waitState, waitText, WELCOME,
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

const freshPage = (options) => openFresh(browser, demo, options);

// The texts of the commands the page posts, in order.
function sentTexts(page) {
  const texts = [];
  page.on('request', (r) => {
    const body = r.method() === 'POST' && new URLSearchParams(r.postData() || '');
    if (body && body.get('type') === 'command') texts.push(body.get('text'));
  });
  return texts;
}

test('several lines go as one message each, in order; more than three only once confirmed', async () => {
  const page = await freshPage();
  const sent = sentTexts(page);
  const input = messageInput(page);

  // Shift+Enter starts a line, Enter sends.
  await input.fill('');
  await input.pressSequentially('one');
  await input.press('Shift+Enter');
  await input.pressSequentially('two');
  assert.equal(await input.inputValue(), 'one\ntwo');
  const grown = await input.evaluate((e) => e.getBoundingClientRect().height);
  await input.press('Enter');
  await waitText(page, 'two');
  assert.deepEqual(sent.splice(0), ['/quote PRIVMSG #wicker :one', '/quote PRIVMSG #wicker :two']);
  assert.ok(await input.evaluate((e) => e.getBoundingClientRect().height) < grown, 'the input shrinks back');

  // Three pasted lines, a blank one among them, go at once.
  await type(page, 'first\r\n\nsecond\n/me third');
  await waitText(page, 'demo third');
  assert.deepEqual(sent.splice(0), ['/quote PRIVMSG #wicker :first',
    '/quote PRIVMSG #wicker :second', '/quote PRIVMSG #wicker :\x01ACTION third\x01']);

  // Five ask first: cancelled, nothing goes and the text stays.
  const five = ['l1', 'l2', 'l3', 'l4', 'l5'];
  const ask = page.getByRole('dialog', { name: 'Send these 5 lines to #wicker, one message each?' });
  await type(page, five.join('\n'));
  await ask.getByRole('button', { name: 'Cancel' }).click();
  assert.equal(await input.inputValue(), five.join('\n'));
  await input.press('Enter');
  await ask.getByRole('button', { name: 'Send 5 lines' }).click();
  await waitText(page, 'l5');
  assert.deepEqual(sent.splice(0), five.map((t) => '/quote PRIVMSG #wicker :' + t));
  assert.equal(await input.inputValue(), '');
  const shown = (await page.getByRole('log').locator('.line .text').allTextContents())
    .filter((t) => /^l\d$/.test(t));
  assert.deepEqual(shown, five);

  // One bad line stops them all, saying which.
  await type(page, 'fine\n/frob');
  await page.getByRole('alert').getByText(/^Line 2: Unknown command \/frob:/).waitFor();
  assert.equal(await input.inputValue(), 'fine\n/frob');
  assert.deepEqual(sent, []);
  await page.context().close();
});

test('formatting keys, the colour palette and the preview', async () => {
  const page = await freshPage();
  const sent = sentTexts(page);
  const input = messageInput(page);
  const preview = page.locator('#preview');
  await input.fill('');
  assert.equal(await preview.isVisible(), false);

  await input.press('Control+b');
  await input.pressSequentially('bold');
  await input.press('Control+b');
  await input.pressSequentially(' and ');
  await input.press('Control+k');
  const palette = page.getByRole('dialog', { name: 'Colours' });
  await palette.getByRole('button', { name: 'red', exact: true }).click();
  assert.equal(await palette.isVisible(), false);
  await input.pressSequentially('red');
  assert.equal(await input.inputValue(), '\x02bold\x02 and \x0304red');

  // The preview shows the line as it will look.
  await preview.getByText('bold').waitFor();
  const looks = await preview.locator('#preview-text span').evaluateAll((spans) =>
    spans.map((s) => [s.textContent, getComputedStyle(s).fontWeight, getComputedStyle(s).color]));
  assert.deepEqual(looks, [['bold', '700', looks[0][2]], ['red', looks[1][1], 'rgb(255, 0, 0)']]);

  // Around a selection, the code goes on both sides; the palette closes
  // with Escape, back in the input.
  await input.press('Enter');
  await waitText(page, 'bold and red');
  await input.fill('note');
  await input.press('Control+a');
  await input.press('Control+u');
  await input.press('End');
  await input.press('Control+i');
  await input.pressSequentially('x');
  assert.equal(await input.inputValue(), '\x1fnote\x1f\x1dx');
  await page.getByRole('button', { name: 'Colours' }).click();
  await palette.getByRole('button', { name: 'white', exact: true }).waitFor();
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'white');
  await page.keyboard.press('ArrowRight');
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'black');
  await page.keyboard.press('Escape');
  assert.equal(await palette.isVisible(), false);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'input');
  assert.deepEqual(sent, ['/quote PRIVMSG #wicker :\x02bold\x02 and \x0304red']);
  await page.context().close();
});

test('an unreachable server is said in words, offers a retry, and goes once the stream is back where it stopped', async () => {
  const page = await freshPage();
  const alert = page.getByRole('alert');
  appendLog(demo, [':alice!a@h PRIVMSG #wicker :before']);
  await waitText(page, 'before');
  await page.route('**/wicker.cgi', (route) => route.abort('connectionrefused'));
  for (const pid of cgiPids(demo, 'default')) process.kill(pid, 'SIGKILL');
  await alert.getByText(/^default: Cannot reach the server; trying again in \d+ s\.$/).waitFor();
  // The waits grow: at 5 s, Retry now asks at once.
  await alert.getByText('default: Cannot reach the server; trying again in 5 s.').waitFor();
  appendLog(demo, [':alice!a@h PRIVMSG #wicker :meanwhile']);
  await page.unroute('**/wicker.cgi');
  const asked = page.waitForRequest((r) => r.url().endsWith('/wicker.cgi'), { timeout: 4000 });
  await alert.getByRole('button', { name: 'Retry now' }).click();
  await asked;
  await waitState(page, 'live');
  await waitText(page, 'meanwhile');
  await alert.waitFor({ state: 'hidden' });
  const texts = (await shownTexts(page)).filter((t) => !t.includes('joined'));
  assert.deepEqual(texts, ['before', 'meanwhile']);
  await page.context().close();
});

test('a failed send says why and sends the line again when asked', async () => {
  const page = await freshPage();
  const alert = page.getByRole('alert');
  const commands = (route) => (new URLSearchParams(route.request().postData() || '').get('type') === 'command'
    ? route.abort('connectionrefused') : route.fallback());
  await page.route('**/wicker.cgi', commands);
  await type(page, 'not sent');
  await alert.getByText('Cannot reach the server', { exact: true }).waitFor();
  assert.equal(await messageInput(page).inputValue(), 'not sent');
  await page.unroute('**/wicker.cgi', commands);
  await alert.getByRole('button', { name: 'Send again' }).click();
  await waitText(page, 'not sent');
  assert.equal(await messageInput(page).inputValue(), '');
  assert.equal(await alert.isVisible(), false);
  await page.context().close();
});

test('an error that closed the connection goes once the network has welcomed the page again', async () => {
  const page = await freshPage();
  const alert = page.getByRole('alert');
  appendLog(demo, [':irc.example.net ERROR :Closing link: (demo@example.net) [Server going down]']);
  await alert.getByText('default: Closing link: (demo@example.net) [Server going down]').waitFor();
  appendLog(demo, WELCOME.slice(0, 3));
  await alert.waitFor({ state: 'hidden' });
  await page.context().close();
});

test('a typed password stays in memory: the history recalls it, no storage holds it', async () => {
  const page = await freshPage();
  const typed = ['/quote PASS hunter2', 'before the secret', '/msg NickServ identify hunter2',
    '/query nickserv', 'identify hunter2', '/quote OPER admin hunter2', 'after it'];
  for (const text of typed) await type(page, text);
  await page.getByRole('heading', { name: 'nickserv', level: 1 }).waitFor();
  const stored = await page.evaluate(() => JSON.stringify([{ ...sessionStorage }, { ...localStorage }]));
  assert.ok(!stored.includes('hunter2'), stored);
  assert.ok(stored.includes('before the secret') && stored.includes('after it'), 'the rest is kept');
  const input = messageInput(page);
  const recalled = [];
  for (let i = 0; i < typed.length; i++) {
    await input.press('ArrowUp');
    recalled.unshift(await input.inputValue());
  }
  assert.deepEqual(recalled, typed);
  await page.context().close();
});

test('the login refuses names the program would take for another directory', async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  const asked = [];
  page.on('request', (r) => { if (r.url().endsWith('/wicker.cgi')) asked.push(r.url()); });
  const dialog = page.getByRole('dialog', { name: 'Connect to a network' });
  for (const [i, name] of ['a/b', '../default', '.', '..'].entries()) {
    await login(page, demo, { network: name, token: 'x', goto: i === 0 });
    await dialog.getByText('A network’s name holds no “/” and is not “.” or “..”.').waitFor();
    assert.equal(await dialog.getByLabel('Network').getAttribute('aria-invalid'), 'true');
  }
  assert.deepEqual(asked, []);
  await login(page, demo, { goto: false });
  await waitState(page, 'live');
  await context.close();
});

test('the header names the network of the open buffer, also on a phone', async () => {
  for (const viewport of [{ width: 1100, height: 700 }, { width: 390, height: 844 }]) {
    const page = await freshPage({ viewport });
    const banner = page.getByRole('banner');
    const name = banner.getByText('default', { exact: true });
    assert.ok(await name.isVisible(), `at ${viewport.width} px`);
    const box = await name.boundingBox();
    assert.ok(box.x >= 0 && box.x + box.width <= viewport.width);
    await page.context().close();
  }
});

test('the layout follows the window: the nick list beside the lines when wide, a drawer with a scrim when not', async () => {
  const page = await freshPage({ viewport: { width: 1280, height: 800 } });
  const nicks = page.getByRole('complementary', { name: 'Nick list' });
  const toggle = page.getByRole('button', { name: 'Nick list' });
  const scrim = page.locator('#scrim');
  assert.equal(await nicks.isVisible(), true);
  for (const width of [390, 900]) {
    await page.setViewportSize({ width, height: 800 });
    await nicks.waitFor({ state: 'hidden' });
    assert.equal(await toggle.getAttribute('aria-expanded'), 'false', `at ${width} px`);
    await toggle.click();
    await nicks.waitFor();
    assert.equal(await scrim.isVisible(), true, `a scrim at ${width} px`);
    await scrim.click({ position: { x: 5, y: 400 } });
    await nicks.waitFor({ state: 'hidden' });
  }
  await page.setViewportSize({ width: 1280, height: 800 });
  await nicks.waitFor();
  assert.equal(await scrim.isVisible(), false);
  await page.context().close();
});

test("the topic's links work in the header; on a phone the search field keeps its width", async () => {
  const page = await freshPage({ viewport: { width: 320, height: 640 },
    lines: [...WELCOME, ':irc.example.net 332 demo #wicker :Read \x02https://example.org/rules\x02 first'] });
  const link = page.getByRole('banner').getByRole('link', { name: 'https://example.org/rules' });
  assert.equal(await link.getAttribute('href'), 'https://example.org/rules');
  assert.equal(await link.getAttribute('rel'), 'noopener noreferrer');
  await page.getByRole('button', { name: 'Search', exact: true }).click();
  const field = await page.getByRole('searchbox', { name: 'Search the log' }).boundingBox();
  assert.ok(field.width >= 200, `the field is ${field.width} px wide at 320 px`);
  await page.context().close();
});

// The page in most of its states at once: two networks' worth of buffers,
// a parted channel, counts and a highlight, a highlighted line, a notice.
const BUSY = [...WELCOME,
  ':irc.example.net 332 demo #wicker :The topic of the channel',
  ':demo!demo@example.net JOIN #old', ':demo!demo@example.net PART #old',
  ':demo!demo@example.net JOIN #zeta'];

// The settings, then the channel list.
async function openTools(page, width, audit) {
  if (width < 721) await page.getByRole('button', { name: /^Buffer list/ }).click();
  await page.getByRole('button', { name: 'Settings' }).click();
  const settings = page.getByRole('dialog', { name: 'Settings' });
  await settings.waitFor();
  await audit?.('the settings');
  await settings.getByRole('button', { name: 'Done' }).click();
  await type(page, '/list');
  appendLog(demo, [':irc.example.net 321 demo Channel :Users  Name',
    ':irc.example.net 322 demo #lounge 5 :where people sit', ':irc.example.net 323 demo :End of /LIST']);
  await page.getByRole('dialog', { name: 'Channels on default' }).getByRole('button', { name: '#lounge' }).waitFor();
}

// Where the log starts, a search with its results, the marker line.
async function readingStates(page, width, audit) {
  const log = page.getByRole('log', { name: 'Conversation' });
  await log.focus();
  await page.keyboard.press('Home');
  await page.getByRole('note').waitFor();
  await audit('where the log starts');
  await page.keyboard.press('End');
  await page.getByRole('button', { name: 'Search' }).click();
  const search = page.getByRole('search', { name: 'Search the log' });
  await search.getByRole('searchbox', { name: 'Search the log' }).fill('a');
  await search.getByRole('status').getByText(/lines? in/).waitFor();
  await audit('a search');
  await page.keyboard.press('Escape');
  const drawer = () => width < 721 && page.getByRole('button', { name: /^Buffer list/ }).click();
  await drawer();
  await bufferButton(page, '#zeta').click();
  appendLog(demo, [':alice!a@h PRIVMSG #wicker :unread one']);
  await drawer();
  await bufferButton(page, '#wicker').click();
  await page.getByRole('separator', { name: 'New messages' }).waitFor();
  await audit('the marker line');
}

async function busyPage(viewport) {
  const page = await freshPage({ viewport, lines: BUSY });
  appendLog(demo, [':alice!a@h PRIVMSG #wicker :demo: a highlight', ':bob!b@h PRIVMSG #wicker :plain',
    ':alice!a@h PRIVMSG #zeta :unread', ':carol!c@h PRIVMSG demo :private',
    ':alice!a@h NOTICE #wicker :a notice', ':alice!a@h PRIVMSG #wicker :\x01ACTION acts\x01']);
  await waitText(page, 'alice acts');
  await until('the counts', () => page.evaluate(() => document.title.startsWith('(')));
  return page;
}

test('touch targets on a phone are at least 44 by 44 px', async () => {
  const page = await busyPage({ width: 390, height: 844 });
  const bad = {};
  const audit = async (state) => {
    const small = await smallTargets(page);
    if (small.length) bad[state] = small;
  };
  const nav = page.getByRole('navigation', { name: 'Buffers' });
  await audit('the conversation');
  await readingStates(page, 390, audit);
  await until('the drawer closed', async () => !(await nav.isVisible()));
  await page.getByRole('button', { name: /^Buffer list/ }).click();
  await page.getByRole('button', { name: 'Log out of default' }).waitFor();
  await page.waitForTimeout(300); // the drawer's slide
  await audit('the buffer list');
  await bufferButton(page, '#wicker').click();
  await until('the drawer closed', async () => !(await nav.isVisible()));
  await page.getByRole('button', { name: 'Nick list' }).click();
  await page.getByRole('list', { name: 'Nicks' }).waitFor();
  await audit('the nick list');
  await page.getByRole('list', { name: 'Nicks' }).getByRole('button', { name: /^@ ?alice$/ }).click();
  await page.getByRole('menu', { name: 'alice' }).waitFor();
  await audit('a nick\'s menu');
  await page.keyboard.press('Escape');
  await page.keyboard.press('Escape');
  await openTools(page, 390, audit);
  await audit('the channels');
  await page.keyboard.press('Escape');
  await type(page, '/frob');
  await page.getByRole('alert').waitFor();
  await page.getByRole('button', { name: 'Colours' }).click();
  await audit('a notice and the palette');
  await page.keyboard.press('Escape');
  await messageInput(page).fill('1\n2\n3\n4');
  await messageInput(page).press('Enter');
  await page.getByRole('dialog', { name: /^Send these 4 lines/ }).waitFor();
  await audit('a question');
  await page.getByRole('button', { name: 'Cancel' }).click();
  await page.getByRole('button', { name: /^Buffer list/ }).click();
  await page.getByRole('button', { name: 'Add network' }).click();
  await page.getByRole('dialog', { name: 'Connect to a network' }).waitFor();
  await audit('the login');
  assert.deepEqual(bad, {});
  await page.context().close();
});

test('text has a contrast of at least 4.5:1, light and dark', async () => {
  const bad = {};
  for (const scheme of ['light', 'dark']) {
    const page = await busyPage({ width: 1100, height: 700 });
    await page.emulateMedia({ colorScheme: scheme });
    const audit = async (state) => {
      const low = await lowContrast(page);
      if (low.length) bad[`${scheme}: ${state}`] = low;
    };
    await audit('the conversation');
    await readingStates(page, 1100, audit);
    await page.getByRole('list', { name: 'Nicks' }).getByRole('button', { name: /^@ ?alice$/ }).click();
    await page.getByRole('menu', { name: 'alice' }).waitFor();
    await audit('a nick\'s menu');
    await page.keyboard.press('Escape');
    await openTools(page, 1100, audit);
    await audit('the channels');
    await page.keyboard.press('Escape');
    await type(page, '/frob');
    await page.getByRole('alert').waitFor();
    await messageInput(page).fill('\x02bold\x02 text');
    await audit('an error, the preview');
    await messageInput(page).fill('/help');
    await messageInput(page).press('Enter');
    await audit('help');
    await page.getByRole('button', { name: 'Colours' }).click();
    await audit('the palette');
    await page.keyboard.press('Escape');
    await page.getByRole('button', { name: 'Log out of default' }).click();
    await audit('a question');
    await page.getByRole('button', { name: 'Cancel' }).click();
    await page.getByRole('button', { name: 'Add network' }).click();
    await page.getByRole('dialog', { name: 'Connect to a network' }).getByLabel('Network').fill('a/b');
    await page.getByRole('button', { name: 'Connect' }).click();
    await audit('the login with an error');
    await page.context().close();
  }
  assert.deepEqual(bad, {});
});

// The page against the offline demo: the real CGI under lighttpd, the test
// writing log lines itself, Chromium driven by roles and labels as a user
// would.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import {
  appendLog, bufferButton, cgiPids, freshPage as openFresh, launchBrowser, login, messageInput,
  rotate, shownTexts, startDemo, type, until, waitState, waitText, WELCOME,
} from './lib.mjs';

let demo;
let browser;

before(async () => {
  [demo, browser] = await Promise.all([startDemo({ networks: ['default', 'second'] }),
    launchBrowser()]);
});

after(async () => {
  await browser?.close();
  await demo?.stop();
});

const freshPage = (options) => openFresh(browser, demo, options);

async function done(page) {
  await page.context().close();
}

test('log text renders as text; IRC formatting and links as elements', async () => {
  const page = await freshPage();
  assert.ok(!page.url().includes(demo.tokens.default), 'the token stays out of the address bar');
  const written = [
    '<script>window.pwned = 1</script>',
    ':eve!e@h PRIVMSG #wicker :<img src=x onerror="window.pwned = 1"> &amp; <b>bold</b>',
    ':eve!e@h PRIVMSG #wicker :\x01ACTION <svg onload="window.pwned = 1">\x01',
    ':alice!a@h PRIVMSG #wicker :\x02bold\x02 \x1ditalic\x1d \x1funder\x1f \x1estrike\x1e \x11mono\x11 \x0304,12red on blue\x03 \x04ff8800hex\x0f plain',
    ':alice!a@h PRIVMSG #wicker :see https://example.org/a?b=1&c=<2>. or javascript:alert(1)',
  ];
  appendLog(demo, written);
  await waitText(page, 'see https://example.org/a?b=1&c=<2>. or javascript:alert(1)');
  const texts = await shownTexts(page);
  assert.ok(texts.includes('<img src=x onerror="window.pwned = 1"> &amp; <b>bold</b>'));
  assert.ok(texts.includes('eve <svg onload="window.pwned = 1">'));
  assert.ok(texts.includes('bold italic under strike mono red on blue hex plain'));
  const server = bufferButton(page, 'default');
  await server.click();
  await waitText(page, '<script>window.pwned = 1</script>');
  await bufferButton(page, '#wicker').click();

  const log = page.getByRole('log');
  assert.equal(await log.locator('img, script, svg, b').count(), 0);
  assert.equal(await page.evaluate(() => window.pwned), undefined);
  const styled = await page.evaluate(() => {
    const line = [...document.querySelectorAll('#log .line')].find((l) => l.textContent.includes('red on blue'));
    return [...line.querySelectorAll('.text span')].map((s) => {
      const cs = getComputedStyle(s);
      return [s.textContent, cs.fontWeight, cs.fontStyle, cs.textDecorationLine, cs.fontFamily.includes('mono'),
        cs.color, cs.backgroundColor];
    });
  });
  const by = Object.fromEntries(styled.map(([t, ...rest]) => [t, rest]));
  assert.equal(by.bold[0], '700');
  assert.equal(by.italic[1], 'italic');
  assert.equal(by.under[2], 'underline');
  assert.equal(by.strike[2], 'line-through');
  assert.equal(by.mono[3], true);
  assert.deepEqual(by['red on blue'].slice(4), ['rgb(255, 0, 0)', 'rgb(0, 0, 252)']);
  assert.equal(by.hex[4], 'rgb(255, 136, 0)');

  const link = page.getByRole('link', { name: 'https://example.org/a?b=1&c=' });
  assert.equal(await link.getAttribute('href'), 'https://example.org/a?b=1&c=');
  assert.equal(await link.getAttribute('target'), '_blank');
  assert.equal(await link.getAttribute('rel'), 'noopener noreferrer');
  assert.equal(await page.getByRole('link').count(), 1, 'javascript: is no link');

  // Nicks keep one colour each; times are the log's own.
  const colours = await log.locator('.line .nick').evaluateAll((els) =>
    els.filter((e) => e.textContent === 'alice').map((e) => getComputedStyle(e).color));
  assert.equal(new Set(colours).size, 1);
  const stampTime = await log.locator('.line time').last().getAttribute('title');
  assert.match(stampTime, /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/);
  await done(page);
});

test('a wrong token reopens the login with the reason and forgets the token', async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  await login(page, demo, { token: 'wrong', remember: true });
  const dialog = page.getByRole('dialog', { name: 'Connect to a network' });
  await dialog.getByText('default: the token was refused (NO: Invalid authtok).').waitFor();
  assert.equal(await dialog.getByLabel('Network').inputValue(), 'default');
  const stored = await page.evaluate(() => [sessionStorage.getItem('wicker.sessions'),
    localStorage.getItem('wicker.sessions')]);
  assert.ok(stored.every((s) => !s || !s.includes('wrong')), stored.join(' '));
  // The right token from there on works.
  await login(page, demo, { goto: false });
  await waitState(page, 'live');
  await context.close();
});

test('a token changed on the server: the page, refused when it reconnects, asks for the new one and says why', async () => {
  const page = await freshPage();
  const authtok = path.join(demo.net, 'authtok');
  const old = fs.readFileSync(authtok, 'utf8');
  try {
    fs.writeFileSync(authtok, 'rotated-token\n');
    for (const pid of cgiPids(demo, 'default')) process.kill(pid, 'SIGKILL');
    const dialog = page.getByRole('dialog', { name: 'Connect to a network' });
    await dialog.getByText('default: the server no longer takes this token (NO: Invalid authtok): ' +
      'it was changed or revoked. Enter the current one.').waitFor();
    assert.equal(await dialog.getByLabel('Network').inputValue(), 'default');
    await login(page, demo, { token: 'rotated-token', goto: false });
    await waitState(page, 'live');
    await bufferButton(page, '#wicker').waitFor();
  } finally {
    fs.writeFileSync(authtok, old);
  }
  await done(page);
});

test('an unknown network is named as such and not asked for again', async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  const asked = [];
  page.on('request', (r) => { if (r.url().includes('wicker.cgi')) asked.push(r.url()); });
  await login(page, demo, { network: 'nosuch', token: 'whatever' });
  const dialog = page.getByRole('dialog', { name: 'Connect to a network' });
  await dialog.getByText(/^No network named “nosuch” on this server, or its connection process has not written its first log yet \(HTTP 500\)\.$/).waitFor();
  const count = asked.length;
  await page.waitForTimeout(6000);
  assert.equal(asked.length, count, 'no retries');
  assert.ok(count <= 2, `${count} requests`);
  await context.close();
});

test('the token stays in the tab unless remembered on this device', async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  await login(page, demo);
  await waitState(page, 'live');
  assert.ok(!(await page.evaluate(() => localStorage.getItem('wicker.sessions')) ?? '').includes(demo.tokens.default));
  const other = await context.newPage();
  await other.goto(demo.url);
  await other.getByRole('dialog', { name: 'Connect to a network' }).waitFor();
  await login(other, demo, { remember: true, goto: false });
  await waitState(other, 'live');
  const third = await context.newPage();
  await third.goto(demo.url);
  await waitState(third, 'live');
  assert.equal(await third.getByRole('dialog').isVisible(), false);

  // Logging out asks first; then it forgets the token everywhere.
  const logOut = third.getByRole('button', { name: 'Log out of default' });
  const ask = third.getByRole('dialog', { name: 'Log out of default? This device forgets its token.' });
  await logOut.click();
  await ask.getByRole('button', { name: 'Cancel' }).click();
  assert.equal(await ask.isVisible(), false);
  assert.ok((await third.evaluate(() => localStorage.getItem('wicker.sessions'))).includes(demo.tokens.default));
  await logOut.click();
  await ask.getByRole('button', { name: 'Log out' }).click();
  await third.getByRole('dialog', { name: 'Connect to a network' }).waitFor();
  assert.equal(await third.evaluate(() => localStorage.getItem('wicker.sessions')), '[]');
  await context.close();
});

test('commands: refused in the page, or sent in order; a refusal of the program is shown', async () => {
  const page = await freshPage();
  const posts = [];
  page.on('request', (r) => { if (r.method() === 'POST') posts.push(r.postData()); });
  for (const [text, notice] of [
    ['', /^Nothing to send/], ['    ', /^Nothing to send/],
    ['/frob', /^Unknown command \/frob: \/help lists the commands, \/quote sends a raw line$/],
  ]) {
    await type(page, text);
    await page.getByRole('alert').getByText(notice).waitFor();
  }
  await bufferButton(page, 'default').click();
  await type(page, 'hello server');
  await page.getByRole('alert').getByText(/server buffer/).waitFor();
  assert.equal(await messageInput(page).inputValue(), 'hello server', 'a refused line is kept');
  assert.equal(posts.length, 0);

  // /join opens the buffer once the server says we are in.
  await type(page, '/join #elsewhere');
  await page.getByRole('heading', { name: '#elsewhere', level: 1 }).waitFor();
  await type(page, 'hi elsewhere');
  await waitText(page, 'hi elsewhere');
  await type(page, '/me waves');
  await waitText(page, 'demo waves');
  // A channel already joined is only opened.
  await type(page, '/join #wicker');
  await page.getByRole('heading', { name: '#wicker', level: 1 }).waitFor();
  await bufferButton(page, '#elsewhere').click();

  // A queue the CGI cannot write to (moved away, the connection process
  // would end).
  const outq = path.join(demo.net, 'outq');
  const { mode } = fs.statSync(outq);
  fs.chmodSync(outq, 0o500);
  try {
    await type(page, 'with no queue');
    await page.getByRole('alert').getByText(/^NO: Cannot create outq file\nopen networks\/default\/outq\/cgi\.\d+: permission denied$/).waitFor();
    assert.equal(await messageInput(page).inputValue(), 'with no queue');
  } finally {
    fs.chmodSync(outq, mode);
  }
  await messageInput(page).press('Enter');
  await waitText(page, 'with no queue');
  for (const p of posts) assert.ok(!p.includes('\n'));
  await done(page);
});

test('a cut stream reconnects and resumes, no line lost or repeated', async () => {
  const page = await freshPage();
  appendLog(demo, [':alice!a@h PRIVMSG #wicker :before the cut']);
  await waitText(page, 'before the cut');
  // Streams of closed pages may still be on their way out: cut them all.
  const pids = await until('the stream process', () => cgiPids(demo, 'default').length > 0 && cgiPids(demo, 'default'));
  for (const pid of pids) process.kill(pid, 'SIGKILL');
  await waitState(page, 'reconnecting');
  appendLog(demo, [':alice!a@h PRIVMSG #wicker :during 1', ':alice!a@h PRIVMSG #wicker :during 2']);
  await waitState(page, 'live');
  await waitText(page, 'during 2');
  appendLog(demo, [':alice!a@h PRIVMSG #wicker :after']);
  await waitText(page, 'after');
  const texts = (await shownTexts(page)).filter((t) => !t.includes('joined'));
  assert.deepEqual(texts, ['before the cut', 'during 1', 'during 2', 'after']);
  await done(page);
});

test('the view follows new lines, also with a notice showing; scrolled up, a button says what came', async () => {
  const page = await freshPage();
  const log = page.getByRole('log');
  const gap = () => log.evaluate((l) => l.scrollHeight - l.scrollTop - l.clientHeight);
  appendLog(demo, Array.from({ length: 200 }, (_, i) => `:alice!a@h PRIVMSG #wicker :filler ${i}`));
  await waitText(page, 'filler 199');
  assert.ok(await gap() < 8);

  // A notice takes room from the view; the newest line stays in sight.
  await type(page, '/frob');
  await page.getByRole('alert').waitFor();
  appendLog(demo, [':alice!a@h PRIVMSG #wicker :while a notice shows']);
  await waitText(page, 'while a notice shows');
  assert.ok(await gap() < 8, 'still at the bottom');
  await type(page, 'my own reply');
  await waitText(page, 'my own reply');
  assert.ok(await gap() < 8, 'own reply in sight');

  await log.evaluate((l) => { l.scrollTop = l.scrollHeight - l.clientHeight - 800; });
  await page.waitForTimeout(100);
  const top = await log.evaluate((l) => l.scrollTop);
  appendLog(demo, [':alice!a@h PRIVMSG #wicker :while scrolled up', ':bob!b@h PRIVMSG #wicker :and more']);
  const jump = page.getByRole('button', { name: '2 new messages: scroll to the newest' });
  await jump.waitFor();
  assert.equal(await log.evaluate((l) => l.scrollTop), top, 'the view stays put');
  await jump.click();
  await until('the bottom', async () => await gap() < 8);
  assert.equal(await jump.isVisible(), false);
  await done(page);
});

test('a large backlog: only what is near built, older pages on scroll, none missing', async () => {
  await rotate(demo);
  appendLog(demo, [...WELCOME, ...Array.from({ length: 9000 }, (_, i) => `:alice!a@h PRIVMSG #wicker :backlog ${i}`)]);
  const context = await browser.newContext({ viewport: { width: 1100, height: 700 } });
  const page = await context.newPage();
  await login(page, demo);
  await waitText(page, 'backlog 8999');
  const built = await page.getByRole('log').locator('.line').count();
  assert.ok(built > 50 && built <= 600, `${built} lines built`);
  const log = page.getByRole('log');
  const numbers = async () => (await shownTexts(page)).filter((t) => t.startsWith('backlog '))
    .map((t) => Number(t.slice(8)));
  let lowest = 8999;
  for (let i = 0; i < 30; i++) {
    await log.evaluate((l) => { l.scrollTop = 0; l.dispatchEvent(new Event('scroll')); });
    const shown = await numbers();
    assert.ok(shown.length <= 600, `${shown.length} built`);
    assert.deepEqual(shown, shown.map((_, j) => shown[0] + j), 'in order, none missing');
    assert.ok(shown[0] < lowest, 'older lines came');
    lowest = shown[0];
  }
  assert.ok(lowest <= 8999 - 30 * 150, `reached ${lowest}`);
  await done(page);
});

test('counts, highlights, the title, and the keys that move between buffers', async () => {
  const page = await freshPage({ lines: [...WELCOME, ':demo!demo@example.net JOIN #zeta'] });
  appendLog(demo, [
    ':alice!a@h PRIVMSG #zeta :one', ':alice!a@h PRIVMSG #zeta :demo: two',
    ':bob!b@h PRIVMSG demo :private', ':demo!demo@example.net PRIVMSG #zeta :mine',
  ]);
  const second = bufferButton(page, '#zeta');
  await page.waitForFunction(() => document.title.startsWith('(3, 2!) '));
  // The list is built again, with new ids, when its buffers change: once
  // bob's conversation is in it.
  await bufferButton(page, 'bob').waitFor();
  assert.equal(await page.title(), '(3, 2!) #wicker – wicker');
  assert.equal(await second.getAttribute('aria-describedby') !== null, true);
  assert.equal(await page.locator('#' + await second.getAttribute('aria-describedby')).textContent(),
    '2 unread, 1 highlighted');
  assert.equal(await bufferButton(page, 'bob').locator('.badge').textContent(), '1!');

  // Alt+Up/Down walk the list, Alt+digit picks by place; reading clears.
  await messageInput(page).press('Alt+ArrowDown');
  await page.getByRole('heading', { name: '#zeta', level: 1 }).waitFor();
  assert.equal(await second.getAttribute('aria-current'), 'true');
  await page.waitForFunction(() => document.title === '(1, 1!) #zeta – wicker');
  await messageInput(page).press('Alt+ArrowUp');
  await page.getByRole('heading', { name: '#wicker', level: 1 }).waitFor();
  await messageInput(page).press('Alt+4');
  await page.getByRole('heading', { name: 'bob', level: 1 }).waitFor();
  await messageInput(page).press('Alt+1');
  await page.getByRole('heading', { name: 'default', level: 1 }).waitFor();
  await page.waitForFunction(() => document.title === 'default – wicker');

  // Tab completes nicks of the open channel; Up walks the history.
  await bufferButton(page, '#wicker').click();
  await messageInput(page).fill('al');
  await messageInput(page).press('Tab');
  assert.equal(await messageInput(page).inputValue(), 'alice: ');
  await messageInput(page).fill('hello there');
  await messageInput(page).press('Enter');
  await messageInput(page).press('ArrowUp');
  assert.equal(await messageInput(page).inputValue(), 'hello there');
  await done(page);
});

test('a reload keeps the buffers, the open one and what was unread', async () => {
  const page = await freshPage({ lines: [...WELCOME, ':demo!demo@example.net JOIN #zeta'] });
  await type(page, '/query carol');
  await page.getByRole('heading', { name: 'carol', level: 1 }).waitFor();
  appendLog(demo, [':alice!a@h PRIVMSG #zeta :unread one', ':alice!a@h PRIVMSG #wicker :unread two']);
  await page.waitForFunction(() => document.title.startsWith('(2) '));
  const buffers = () => page.getByRole('navigation', { name: 'Buffers' }).locator('button.buffer')
    .evaluateAll((els) => els.map((e) => `${e.getAttribute('aria-label')} ${e.querySelector('.badge').hidden ? '' : e.querySelector('.badge').textContent}`.trim()));
  const before = await buffers();
  assert.deepEqual(before, ['default', '#wicker 1', '#zeta 1', 'carol']);
  await page.reload();
  await waitState(page, 'live');
  await page.getByRole('heading', { name: 'carol', level: 1 }).waitFor();
  await page.waitForFunction(() => document.title.startsWith('(2) '));
  assert.deepEqual(await buffers(), before);
  await done(page);
});

test('two networks at once, one stream each', async () => {
  const page = await freshPage();
  appendLog(demo, [':irc.two.example 001 demo2 :Welcome', ':demo2!d@h JOIN #two'], demo.trees.second);
  await page.getByRole('button', { name: 'Add network' }).click();
  await login(page, demo, { network: 'second', goto: false });
  await bufferButton(page, '#two', 'second').waitFor();
  await page.getByRole('heading', { name: '#two', level: 1 }).waitFor();
  await type(page, 'on the second');
  await waitText(page, 'on the second');
  const two = fs.readFileSync(path.join(demo.trees.second, fs.readlinkSync(path.join(demo.trees.second, 'current'))), 'utf8');
  assert.match(two, /PRIVMSG #two :on the second\n/);
  appendLog(demo, [':alice!a@h PRIVMSG #wicker :on the first']);
  await page.waitForFunction(() => document.title.startsWith('(1) '));
  await bufferButton(page, '#wicker', 'default').click();
  await waitText(page, 'on the first');
  assert.equal(await page.getByRole('navigation', { name: 'Buffers' }).getByRole('heading').count(), 2);
  await done(page);
});

test('a highlight while the tab is hidden makes a notification, once asked for', async () => {
  const page = await freshPage();
  await page.context().grantPermissions(['notifications']);
  await page.evaluate(() => {
    window.shown = [];
    window.Notification = class extends Notification {
      constructor(title, options) {
        super(title, options);
        window.shown.push([title, options.body]);
      }
    };
  });
  await page.getByRole('button', { name: 'Settings' }).click();
  const settings = page.getByRole('dialog', { name: 'Settings' });
  const toggle = settings.getByRole('checkbox', { name: /^Notifications/ });
  await toggle.check();
  await until('on', async () => await page.evaluate(() =>
    JSON.parse(localStorage.getItem('wicker.settings')).notify === true));
  await settings.getByRole('button', { name: 'Done' }).click();
  await page.evaluate(() => {
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
    document.dispatchEvent(new Event('visibilitychange'));
  });
  appendLog(demo, [':alice!a@h PRIVMSG #wicker :no mention', ':alice!a@h PRIVMSG #wicker :\x02demo\x02, look',
    ':bob!b@h PRIVMSG demo :psst']);
  await page.waitForFunction(() => window.shown.length === 2);
  assert.deepEqual(await page.evaluate(() => window.shown), [['alice in #wicker', 'demo, look'], ['bob', 'psst']]);
  await done(page);
});

async function overflows(page) {
  return page.evaluate(() => {
    const w = document.documentElement.clientWidth;
    const h = document.documentElement.clientHeight;
    const bad = [];
    for (const e of document.querySelectorAll('#head *, #foot *, #side *, dialog *')) {
      const r = e.getBoundingClientRect();
      const s = getComputedStyle(e);
      if (r.width === 0 || s.visibility === 'hidden' || e.closest('[hidden]')) continue;
      if (e.closest('#side') && getComputedStyle(document.getElementById('side')).visibility === 'hidden') continue;
      if (r.left < -0.5 || r.right > w + 0.5 || r.bottom > h + 0.5) bad.push(`${e.tagName}#${e.id}.${e.className} ${Math.round(r.left)}..${Math.round(r.right)}`);
      if (e.scrollWidth > e.clientWidth + 1 && s.overflowX === 'visible' && e.clientWidth > 0) bad.push('spills: ' + e.tagName + '.' + e.className);
    }
    if (document.documentElement.scrollWidth > w) bad.push('page scrolls sideways');
    return bad;
  });
}

test('the phone layout at 390×844 has nothing cut off', async () => {
  const page = await freshPage({ viewport: { width: 390, height: 844 },
    lines: [...WELCOME, ':irc.example.net 332 demo #wicker :A topic long enough to need more room than a phone header has, by far'] });
  assert.deepEqual(await overflows(page), []);
  const sizes = await page.locator('input, textarea').evaluateAll((els) => els.map((e) => getComputedStyle(e).fontSize));
  assert.ok(sizes.every((s) => s === '16px'), sizes.join());

  // The buffer list is a drawer, with Log out in it.
  const nav = page.getByRole('navigation', { name: 'Buffers' });
  assert.equal(await nav.isVisible(), false);
  await page.getByRole('button', { name: 'Buffer list' }).click();
  await page.getByRole('button', { name: 'Log out of default' }).waitFor();
  await page.waitForTimeout(300);
  assert.deepEqual(await overflows(page), []);
  await bufferButton(page, 'default').click();
  await page.getByRole('heading', { name: 'default', level: 1 }).waitFor();
  await until('the drawer closed', async () => !(await nav.isVisible()));
  // A server buffer has no nick list, nor a button for one.
  assert.equal(await page.getByRole('button', { name: 'Nick list' }).isVisible(), false);

  // The keyboard takes half the screen: the newest line stays in sight.
  await page.getByRole('button', { name: 'Buffer list' }).click();
  await bufferButton(page, '#wicker').click();
  appendLog(demo, Array.from({ length: 60 }, (_, i) => `:alice!a@h PRIVMSG #wicker :phone ${i}`));
  await waitText(page, 'phone 59');
  await messageInput(page).focus();
  await page.setViewportSize({ width: 390, height: 420 });
  await page.waitForTimeout(200);
  const last = await page.getByText('phone 59').boundingBox();
  const input = await messageInput(page).boundingBox();
  assert.ok(last.y + last.height <= input.y, 'newest line above the input');
  assert.ok(input.y + input.height <= 420);
  assert.deepEqual(await overflows(page), []);
  await done(page);
});

test('every control is reachable by keyboard and named; from 320 px up; a dark theme', async () => {
  const page = await freshPage();
  const reached = new Set();
  await page.evaluate(() => document.activeElement.blur());
  for (let i = 0; i < 40; i++) {
    await page.keyboard.press('Tab');
    reached.add(await page.evaluate(() => {
      const e = document.activeElement;
      return `${e.tagName.toLowerCase()} ${e.getAttribute('aria-label') || e.textContent.trim()}`;
    }));
  }
  for (const want of ['button default', 'button #wicker', 'button Log out of default', 'button Add network',
    'button Settings', 'button @alice', 'button +bob', 'textarea Message', 'button Colours', 'button Send',
    'div Conversation']) {
    assert.ok(reached.has(want), `${want} not reached: ${[...reached].join(' | ')}`);
  }
  const unnamed = await page.evaluate(() => [...document.querySelectorAll('button, input, [role=log]')]
    .filter((e) => e.offsetParent !== null || e.closest('dialog[open]'))
    .filter((e) => !(e.getAttribute('aria-label') || e.textContent.trim() || e.labels?.[0]?.textContent.trim()))
    .map((e) => e.outerHTML.slice(0, 80)));
  assert.deepEqual(unnamed, []);
  assert.equal(await page.getByRole('navigation', { name: 'Buffers' }).count(), 1);
  assert.equal(await page.getByRole('list', { name: 'Nicks' }).getByRole('listitem').count(), 3);

  for (const size of [{ width: 320, height: 568 }, { width: 1600, height: 900 }]) {
    await page.setViewportSize(size);
    await page.waitForTimeout(300); // the drawer's slide away
    assert.deepEqual(await overflows(page), [], `at ${size.width} px`);
  }

  const background = () => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  await page.emulateMedia({ colorScheme: 'light' });
  const light = await background();
  await page.emulateMedia({ colorScheme: 'dark' });
  const dark = await background();
  const lum = (c) => c.match(/\d+/g).slice(0, 3).reduce((a, b) => a + Number(b), 0);
  assert.ok(lum(light) > 600 && lum(dark) < 150, `${light} / ${dark}`);
  await done(page);
});

test('screenshots, desktop and phone', async () => {
  const dir = process.env.WICKER_SCREENSHOTS || fs.mkdtempSync(path.join(os.tmpdir(), 'wicker-shots.'));
  fs.mkdirSync(dir, { recursive: true });
  const conversation = [
    ':irc.example.net 001 demo :Welcome to the network',
    ':irc.example.net 005 demo PREFIX=(ov)@+ CHANTYPES=# :are supported',
    ':demo!demo@example.net JOIN #wicker',
    ':irc.example.net 332 demo #wicker :Plans for the release · https://example.org/plan',
    ':irc.example.net 353 demo = #wicker :demo @alice +bob carol dave',
    ':irc.example.net 366 demo #wicker :End of /NAMES list.',
    ':demo!demo@example.net JOIN #release',
    ':demo!demo@example.net JOIN #random',
    ':alice!alice@example.net PRIVMSG #wicker :morning! did the new build go out?',
    ':bob!bob@example.net PRIVMSG #wicker :yes, an hour ago: https://example.org/builds/142',
    ':demo!demo@example.net PRIVMSG #wicker :the page picked up right where it left off after my laptop slept',
    ':alice!alice@example.net PRIVMSG #wicker :\x01ACTION cheers\x01',
    ':carol!carol@example.net JOIN #wicker',
    ':carol!carol@example.net PRIVMSG #wicker :hi all, what did I miss?',
    ':bob!bob@example.net PRIVMSG #wicker :the release, and \x02no\x02 lost lines. \x0303green\x03 across the board',
  ];
  // Said after the login, so that the other buffers show their counts.
  const later = [
    ':carol!carol@example.net PRIVMSG #wicker :demo: can you look at the phone layout?',
    ':dave!dave@example.net PRIVMSG #release :tagging in five',
    ':dave!dave@example.net PRIVMSG #release :done',
    ':carol!carol@example.net PRIVMSG demo :got a minute?',
  ];
  for (const [name, viewport] of [['screenshot.png', { width: 1100, height: 640 }],
    ['screenshot-phone.png', { width: 390, height: 844 }]]) {
    const page = await freshPage({ viewport, lines: conversation });
    if (viewport.width >= 720) {
      // The desktop comes back to #wicker: the marker above what came
      // meanwhile, and a search.
      await bufferButton(page, '#random').click();
      appendLog(demo, later);
      await page.waitForFunction(() => document.title.startsWith('(4, 2!) '));
      await bufferButton(page, '#wicker').click();
      await page.getByRole('separator', { name: 'New messages' }).waitFor();
      await page.getByRole('button', { name: 'Search' }).click();
      await page.getByRole('searchbox', { name: 'Search the log' }).fill('release');
      await page.getByRole('status').getByText(/^\d+ lines? in #wicker/).waitFor();
    } else {
      appendLog(demo, later);
    }
    await waitText(page, 'demo: can you look at the phone layout?');
    await page.waitForFunction(() => document.title.startsWith('(3, 1!) '));
    await messageInput(page).fill('/me waves');
    if (viewport.width < 720) {
      // The phone shows a nick's menu.
      await page.getByRole('button', { name: 'Nick list' }).click();
      await page.getByRole('list', { name: 'Nicks' }).getByRole('button', { name: 'carol' }).click();
      await page.getByRole('menu', { name: 'carol' }).waitFor();
    }
    await page.screenshot({ path: path.join(dir, name) });
    await done(page);
  }
});

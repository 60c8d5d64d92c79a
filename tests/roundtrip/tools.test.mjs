// The page's IRC tools through the whole road (Chromium, the CGI under
// lighttpd, the demo connection process, ngircd) with a second, plain IRC
// client: commands answered where they were typed, the nick menu, the
// settings, the channel list, ignoring, and overrides kept to their run.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import {
  appendLog, bufferButton, channelPage, current, IrcClient, launchBrowser, logFrom, shownTexts,
  startDemo, type, until, waitState, waitText,
} from './lib.mjs';

let demo;
let browser;
let carol;
let page;

before(async () => {
  [demo, browser] = await Promise.all([startDemo({ irc: true }), launchBrowser()]);
  carol = new IrcClient(demo.ircPort, 'carol');
  await carol.join(demo.channel);
  page = await channelPage(browser, demo);
  await nickButton('carol').waitFor();
});

after(async () => {
  carol?.close();
  await browser?.close();
  await demo?.stop();
});

const nickButton = (nick) => page.getByRole('list', { name: 'Nicks' })
  .getByRole('button', { name: nick, exact: true });

test('/whois is answered where it was typed, in words', async () => {
  await type(page, '/whois carol');
  await waitText(page, 'carol is on #wicker');
  const texts = await shownTexts(page);
  const at = texts.findIndex((t) => t.startsWith('carol is carol!'));
  assert.ok(at >= 0, texts.join('\n'));
  const whois = texts.slice(at);
  assert.match(whois[0], /^carol is carol!~?carol@127\.0\.0\.1, real name: round trip$/);
  assert.ok(whois.some((t) => /^carol is connected to \S+/.test(t)), whois.join('\n'));
  const idle = whois.find((t) => t.startsWith('carol has been idle'));
  assert.match(idle, /^carol has been idle for \d+ (s|min)( \d+ s)?, signed on \w{3} \d+ \w{3} \d{4}, \d\d:\d\d$/);
  // Nothing of it raw in the server buffer.
  await bufferButton(page, 'default').click();
  assert.deepEqual((await shownTexts(page)).filter((t) => /\b31[1-9]\b|carol ~?carol 127/.test(t)), []);
  await bufferButton(page, '#wicker').click();
});

test('/names and /ctcp are answered in place; /clear empties the view only', async () => {
  await type(page, '/names');
  await until('the names', async () => (await shownTexts(page))
    .some((t) => /^Names in #wicker \(2\): (carol @demo|@demo carol)$/.test(t)));
  await type(page, '/ctcp carol version');
  await carol.expect(/^:demo!\S+ PRIVMSG carol :\x01VERSION\x01$/);
  carol.send('NOTICE demo :\x01VERSION plain socket 1.0\x01');
  await waitText(page, 'carol runs plain socket 1.0');

  await type(page, '/clear');
  await until('cleared', async () => (await shownTexts(page)).length === 0);
  carol.send('PRIVMSG #wicker :after the clear');
  await waitText(page, 'after the clear');
  assert.deepEqual(await shownTexts(page), ['after the clear']);
  assert.ok(logFrom(demo, current(demo)).some((l) => l.includes('VERSION plain socket 1.0')),
    'the log keeps everything');
});

test('a long nick is cut with an ellipsis, and whole in its title', async () => {
  const long = 'a_very_long_nick_that_goes_on_and_on_and_on';
  appendLog(demo, [`:${long}!u@h JOIN #wicker`, `:${long}!u@h PRIVMSG #wicker :long nick here`]);
  await waitText(page, 'long nick here');
  for (const nick of [nickButton(long).locator('bdi'),
    page.getByRole('log').locator('.line', { hasText: 'long nick here' }).locator('.nick')]) {
    const [cut, title, overflow] = await nick.evaluate((e) => [e.scrollWidth > e.clientWidth,
      e.closest('[title]').title,
      getComputedStyle(e).textOverflow]);
    assert.deepEqual([cut, title, overflow], [true, long, 'ellipsis']);
  }
  const panel = await page.getByRole('complementary', { name: 'Nick list' }).boundingBox();
  const button = await nickButton(long).boundingBox();
  assert.ok(button.x + button.width <= panel.x + panel.width + 0.5, 'inside the nick list');
});

test('the nick menu, by keyboard: an operator kicks, and the other client sees the KICK', async () => {
  await nickButton('carol').focus();
  await page.keyboard.press('Enter');
  const menu = page.getByRole('menu', { name: 'carol' });
  await menu.waitFor();
  assert.deepEqual(await menu.getByRole('menuitem').allTextContents(),
    ['Query', 'Whois', 'Op', 'Voice', 'Kick', 'Ban', 'Ignore']);
  assert.equal(await nickButton('carol').getAttribute('aria-expanded'), 'true');
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Query');
  await page.keyboard.press('End');
  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('ArrowUp');
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Kick');
  await page.keyboard.press('Enter');
  await carol.expect(/^:demo!\S+ KICK #wicker carol/);
  await waitText(page, 'demo kicked carol (demo)');
  assert.equal(await menu.isVisible(), false);
  assert.equal(await nickButton('carol').count(), 0);

  // Escape closes the menu and gives the focus back; a nick of a line
  // opens it too, and only operators get the channel's tools.
  carol.send('JOIN #wicker');
  await nickButton('carol').waitFor();
  await nickButton('carol').click();
  await menu.waitFor();
  await nickButton('carol').click();
  assert.equal(await menu.isVisible(), false, 'a second click closes it');
  await nickButton('carol').click();
  await menu.waitFor();
  await page.keyboard.press('Escape');
  assert.equal(await menu.isVisible(), false);
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'carol');
  carol.send('PRIVMSG #wicker :back again');
  await waitText(page, 'back again');
  await page.getByRole('log').locator('.line', { hasText: 'back again' }).getByText('carol', { exact: true }).click();
  await menu.getByRole('menuitem', { name: 'Query' }).click();
  await page.getByRole('heading', { name: 'carol', level: 1 }).waitFor();
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Message');
  await bufferButton(page, '#wicker').click();
});

test('an override in a nick or a word turns nothing beyond it around', async () => {
  // Whether a word of the line containing marker shows its letters left to
  // right; null when there is no such word.
  const forward = (marker, word, scope = '#log .line') => page.evaluate(([m, w, sel]) => {
    const line = [...document.querySelectorAll(sel)].find((l) => l.textContent.includes(m));
    const walker = document.createTreeWalker(line, NodeFilter.SHOW_TEXT);
    for (let node; (node = walker.nextNode());) {
      const i = node.data.indexOf(w);
      if (i < 0) continue;
      const x = (k) => {
        const r = document.createRange();
        r.setStart(node, k);
        r.setEnd(node, k + 1);
        return r.getBoundingClientRect().left;
      };
      return x(i) < x(i + w.length - 1);
    }
    return null;
  }, [marker, word, scope]);

  // The fixture is hostile: as plain text, the override turns the words.
  await page.evaluate(() => {
    const probe = document.createElement('div');
    probe.id = 'probe';
    probe.textContent = '\u202eevil_admin (u@h) joined';
    document.body.append(probe);
  });
  assert.equal(await forward('joined', 'joined', '#probe'), false);
  await page.evaluate(() => document.getElementById('probe').remove());

  appendLog(demo, [
    ':\u202eevil_admin!u@h JOIN #wicker',
    ':\u202eevil_admin!u@h PRIVMSG #wicker :hello world',
    ':alice!a@h PRIVMSG #wicker :see invoice_\u202egnp.exe now, \x02bold\u202e\x02 after, https://example.org/\u202eabc then',
  ]);
  await waitText(page, '\u202eevil_admin (u@h) joined');
  for (const size of [{ width: 1100, height: 700 }, { width: 390, height: 844 }]) {
    await page.setViewportSize(size);
    assert.equal(await forward('(u@h) joined', 'joined'), true, `joined at ${size.width}`);
    assert.equal(await forward('hello world', 'world'), true, `world at ${size.width}`);
    for (const word of ['now,', 'after,', 'then']) {
      assert.equal(await forward('invoice_', word), true, `${word} at ${size.width}`);
    }
  }
  await page.setViewportSize({ width: 1100, height: 700 });
  const nick = page.getByRole('log').locator('.line', { hasText: 'hello world' }).locator('.nick');
  assert.equal(await nick.evaluate((e) => [e.tagName, e.title].join(' ')), 'BDI \u202eevil_admin');
});

test('settings: joins and parts condensed in one buffer or hidden in all; the theme and seconds', async () => {
  const settings = page.getByRole('dialog', { name: 'Settings' });
  const open = async () => {
    await page.getByRole('button', { name: 'Settings' }).click();
    await settings.waitFor();
  };
  await open();
  await settings.getByLabel('In #wicker').selectOption('condense');
  await settings.getByRole('button', { name: 'Done' }).click();
  appendLog(demo, [':alice!a@h PRIVMSG #wicker :before the crowd', ':n1!u@h JOIN #wicker', ':n2!u@h JOIN #wicker', ':n1!u@h PART #wicker :bye',
    ':n3!u@h JOIN #wicker', ':n2!u@h NICK :n2b', ':n3!u@h QUIT :gone', ':alice!a@h PRIVMSG #wicker :after the crowd']);
  await waitText(page, 'after the crowd');
  const run = page.getByRole('log').locator('.line', { hasText: '3 joined, 2 left, 1 renamed' });
  await run.getByText('3 joined, 2 left, 1 renamed').click();
  await run.getByText('n2 is now n2b').waitFor();
  assert.ok(!(await shownTexts(page)).includes('n1 (u@h) joined'), 'no line of its own');

  await open();
  await settings.getByLabel('In #wicker').selectOption('');
  await settings.getByLabel('In all buffers').selectOption('hide');
  await settings.getByRole('radio', { name: 'Dark' }).check();
  await settings.getByRole('checkbox', { name: 'Seconds in times' }).check();
  await settings.getByRole('button', { name: 'Done' }).click();
  assert.deepEqual((await shownTexts(page)).filter((t) => /joined|left|is now|quit|\d renamed/.test(t)
    && !t.startsWith('demo')), []);
  assert.ok((await shownTexts(page)).includes('after the crowd'));
  await page.emulateMedia({ colorScheme: 'light' });
  const bg = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  assert.equal(bg, 'rgb(27, 26, 24)', 'dark though the system is light');
  const time = page.getByRole('log').locator('.line', { hasText: 'after the crowd' }).locator('time');
  assert.match(await time.innerText(), /^\d\d:\d\d:\d\d$/);

  // Kept across a reload, and back to how it was.
  await page.reload();
  await waitState(page, 'live');
  await waitText(page, 'after the crowd');
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'dark');
  await open();
  assert.equal(await settings.getByLabel('In all buffers').inputValue(), 'hide');
  await settings.getByLabel('In all buffers').selectOption('show');
  await settings.getByRole('radio', { name: 'As the system' }).check();
  await settings.getByRole('checkbox', { name: 'Seconds in times' }).uncheck();
  await settings.getByRole('button', { name: 'Done' }).click();
  await waitText(page, 'n1 (u@h) joined');
});

test('/list fills a table of its own that sorts, and a click joins', async () => {
  carol.send('JOIN #lounge');
  carol.send('TOPIC #lounge :where carol \x02sits\x02');
  await carol.expect(/ TOPIC #lounge /);
  await type(page, '/list');
  const dialog = page.getByRole('dialog', { name: 'Channels on default' });
  await dialog.getByRole('status').getByText(/^\d+ channels$/).waitFor();
  const names = () => dialog.locator('tbody tr td:first-child').allTextContents();
  assert.ok((await names()).includes('#lounge'));
  await dialog.getByRole('button', { name: 'Channel' }).click();
  assert.equal(await dialog.getByRole('columnheader', { name: 'Channel' }).getAttribute('aria-sort'), 'ascending');
  const sorted = await names();
  assert.deepEqual(sorted, [...sorted].sort((a, b) => a.localeCompare(b, undefined, { sensitivity: 'base' })));
  await dialog.getByRole('searchbox', { name: 'Filter' }).fill('SITS');
  assert.deepEqual(await names(), ['#lounge']);
  await dialog.getByRole('button', { name: '#lounge' }).click();
  await page.getByRole('heading', { name: '#lounge', level: 1 }).waitFor();
  assert.equal(await dialog.isVisible(), false);
  await bufferButton(page, '#wicker').click();
});

test('/ignore hides what someone says on this network, /unignore shows it again', async () => {
  await type(page, '/ignore carol');
  await page.getByRole('alert').getByText('Ignoring carol!*@* on default.').waitFor();
  carol.send('PRIVMSG #wicker :you cannot see me');
  carol.send('PRIVMSG demo :nor this');
  await until('carol\'s lines logged', () => logFrom(demo, current(demo)).some((l) => l.endsWith(':nor this')));
  // Logged after carol's, so shown after they were read.
  appendLog(demo, [':alice!a@h PRIVMSG #wicker :but you see alice']);
  await waitText(page, 'but you see alice');
  assert.ok(!(await shownTexts(page)).includes('you cannot see me'));
  assert.equal(await bufferButton(page, 'carol').locator('.badge').isVisible(), false);
  await type(page, '/ignorelist');
  await page.getByRole('alert').getByText('Ignored on default: carol!*@*').waitFor();

  await type(page, '/unignore carol');
  carol.send('PRIVMSG #wicker :visible again');
  await waitText(page, 'visible again');
  assert.ok(!(await shownTexts(page)).includes('you cannot see me'));
});

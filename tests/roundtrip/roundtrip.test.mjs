// The whole road: the page in Chromium, the CGI under lighttpd, the demo
// connection process in IRC mode, an IRC server on loopback, and a second,
// plain IRC client on a raw socket.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import {
  bufferButton, cgiPids, channelPage, current, IrcClient, launchBrowser, logFrom, rotate,
  shownLines, shownTexts, startDemo, startInspircd, type, until, waitState, waitText,
} from './lib.mjs';

let demo;
let browser;
let carol;
let page;

before(async () => {
  [demo, browser] = await Promise.all([startDemo({ irc: true }), launchBrowser()]);
  carol = new IrcClient(demo.ircPort, 'carol');
  await carol.join(demo.channel, '#other');
  page = await channelPage(browser, demo);
});

after(async () => {
  carol?.close();
  await browser?.close();
  await demo?.stop();
});

const badge = (name) => bufferButton(page, name).locator('.badge');

// Lines the connection process sent and the page must not show as events.
const SENT = /^(NICK|USER|CAP|PONG|JOIN|MODE)\b| is now |^ ?joined/;

test("what the page types reaches the other client, and shows as the user's own", async () => {
  for (const text of ['hello from the page', '/me waves', '/quote JOIN #other', '/msg carol psst']) {
    await type(page, text);
  }
  await carol.expect(/^:demo!\S+ PRIVMSG #wicker :hello from the page$/);
  await carol.expect(/^:demo!\S+ PRIVMSG #wicker :\x01ACTION waves\x01$/);
  await carol.expect(/^:demo!\S+ JOIN :?#other$/);
  await carol.expect(/^:demo!\S+ PRIVMSG carol :psst$/);
  assert.equal(await page.getByRole('alert').isVisible(), false);
  // The nick list has both, with the channel operator's prefix.
  const nicks = await page.getByRole('list', { name: 'Nicks' }).getByRole('listitem').allTextContents();
  assert.deepEqual(nicks.sort(), ['@demo', 'carol'].sort());

  // The log has them as sent, with no source; the page shows them as ours,
  // where they went, and counts none of them.
  const log = logFrom(demo, current(demo)).map((l) => l.slice(20));
  for (const line of ['NICK demo', 'PRIVMSG #wicker :hello from the page', 'JOIN #other',
    'PRIVMSG carol :psst']) {
    assert.ok(log.includes(line), line);
  }
  const own = (lines) => lines.filter((l) => l.self && l.nick !== '→').map((l) => [l.nick, l.text]);
  const joins = (lines) => lines.filter((l) => l.nick === '→' && l.text.startsWith('demo '));
  const wicker = await shownLines(page);
  assert.deepEqual(own(wicker), [['demo', 'hello from the page'], ['*', 'demo waves']]);
  assert.equal(joins(wicker).length, 1);
  for (const name of ['#other', 'carol', 'default']) {
    await bufferButton(page, name).click();
    await page.getByRole('heading', { name, level: 1 }).waitFor();
    const lines = await shownLines(page);
    if (name === 'carol') assert.deepEqual(own(lines), [['demo', 'psst']]);
    // The sent JOIN shows once, from the server's echo.
    if (name === '#other') assert.deepEqual(joins(lines).map((l) => l.text), ['demo (~demo@127.0.0.1) joined']);
    // The raw line typed shows, marked as typed, in the server buffer only.
    const typed = lines.filter((l) => l.nick === '>').map((l) => l.text);
    assert.deepEqual(typed, name === 'default' ? ['JOIN #other'] : [], name);
    assert.deepEqual([...wicker, ...lines].filter((l) => SENT.test(l.text) && l.nick !== '>').map((l) => l.text),
      [], name);
  }
  await bufferButton(page, '#other').click();
  await type(page, '/msg #wicker from another buffer');
  await carol.expect(/^:demo!\S+ PRIVMSG #wicker :from another buffer$/);
  await until('the line', async () => {
    const last = logFrom(demo, current(demo)).at(-1);
    return last.endsWith(' PRIVMSG #wicker :from another buffer');
  });
  for (const name of ['#wicker', 'carol', '#other']) {
    assert.equal(await badge(name).isVisible(), false, name);
  }
  assert.equal(await page.title(), '#other – wicker');
  await bufferButton(page, '#wicker').click();
  await waitText(page, 'from another buffer');
});

test("a message of the other client lands in the right buffer with the right counts", async () => {
  await bufferButton(page, '#other').waitFor();
  await bufferButton(page, '#other').click();
  await page.getByRole('heading', { name: '#other', level: 1 }).waitFor();
  carol.send('PRIVMSG #wicker :plain line for the channel');
  carol.send('PRIVMSG #wicker :demo: this one names you');
  carol.send('PRIVMSG demo :and this one is private');
  await until('the counts', async () => await badge('#wicker').textContent() === '2!'
    && await badge('carol').textContent() === '1!');
  assert.equal(await page.title(), '(3, 2!) #other – wicker');
  await bufferButton(page, 'carol').click();
  await waitText(page, 'and this one is private');
  assert.deepEqual((await shownTexts(page)).slice(-2), ['psst', 'and this one is private']);
  await bufferButton(page, '#wicker').click();
  await waitText(page, 'demo: this one names you');
  assert.equal(await page.getByRole('log').locator('.line.hl').last().locator('.text').textContent(),
    'demo: this one names you');
  await until('read', async () => await page.title() === '#wicker – wicker');
});

test('formatting and a link from the other client render', async () => {
  carol.send('PRIVMSG #wicker :\x02bold\x02 \x0304red\x03 and https://example.org/page');
  await waitText(page, 'bold red and https://example.org/page');
  const line = page.getByRole('log').locator('.line').last();
  assert.equal(await line.locator('.f-bold').textContent(), 'bold');
  assert.equal(await line.locator('span', { hasText: 'red' }).last().evaluate((e) => getComputedStyle(e).color),
    'rgb(255, 0, 0)');
  const link = line.getByRole('link', { name: 'https://example.org/page' });
  assert.equal(await link.getAttribute('rel'), 'noopener noreferrer');
  assert.equal(await link.getAttribute('target'), '_blank');
});

test('a long message arrives complete and in order, as lines the server takes', async () => {
  const words = Array.from({ length: 180 }, (_, i) => (i % 7 === 3 ? `wörd${i}€` : `word${i}`));
  const text = words.join(' ');
  assert.ok(Buffer.byteLength(text) > 1200);
  const seen = carol.lines.length;
  await type(page, text);
  const said = () => carol.lines.slice(seen).map((l) => /^:demo!\S+ PRIVMSG #wicker :(.*)$/.exec(l)?.[1])
    .filter((t) => t !== undefined);
  await until('every piece', () => said().at(-1)?.endsWith('word179'));
  const pieces = said();
  assert.ok(pieces.length >= 4, `${pieces.length} pieces`);
  assert.equal(pieces.join(' '), text);
  for (const p of pieces) assert.ok(Buffer.byteLength(p) <= 400);
  // The page shows them in the same order.
  await waitText(page, pieces.at(-1));
  assert.deepEqual((await shownTexts(page)).slice(-pieces.length), pieces);
});

test('the connection process splits or refuses a line the server would drop', async () => {
  const seen = carol.lines.length;
  await type(page, '/quote PRIVMSG #wicker :' + 'x'.repeat(600));
  // The server cuts what it relays to fit its own prefix in ("[CUT]"): the
  // log has the pieces as sent.
  await until('two pieces', () => carol.lines.slice(seen)
    .filter((l) => /^:demo!\S+ PRIVMSG #wicker :x+(\[CUT\])?$/.test(l)).length === 2);
  const sent = logFrom(demo, current(demo)).map((l) => /^\S+ \S+ PRIVMSG #wicker :(x+)$/.exec(l)?.[1])
    .filter(Boolean);
  assert.equal(sent.join(''), 'x'.repeat(600));
  assert.equal(sent.length, 2);
  await type(page, '/quote MODE #wicker ' + 'y'.repeat(600));
  await bufferButton(page, 'default').click();
  await waitText(page, 'refused a 615-byte MODE line: an IRC line holds 512 bytes with its line end');
  const notes = (await shownTexts(page)).filter((t) => t.startsWith('split a '));
  assert.deepEqual(notes, ['split a 619-byte line into 2: an IRC line holds 512 bytes with its line end']);
  await bufferButton(page, '#wicker').click();
});

test('/join opens a buffer, and the other client shows in its nick list', async () => {
  await type(page, '/join #fresh');
  await page.getByRole('heading', { name: '#fresh', level: 1 }).waitFor();
  carol.send('JOIN #fresh');
  await page.getByRole('list', { name: 'Nicks' }).getByRole('button', { name: 'carol' }).waitFor();
  carol.send('PART #fresh :bye');
  await waitText(page, 'carol left (bye)');
  assert.equal(await page.getByRole('list', { name: 'Nicks' }).getByRole('button', { name: 'carol' }).count(), 0);

  // Our own /part keeps the buffer, shown as left, with no nicks.
  await type(page, '/part see you');
  await waitText(page, 'demo left (see you)');
  await until('parted', async () => (await bufferButton(page, '#fresh').getAttribute('class')).includes('parted'));
  assert.equal(await page.getByRole('list', { name: 'Nicks' }).getByRole('listitem').count(), 0);
  await type(page, '/join #fresh');
  await waitText(page, 'demo (~demo@127.0.0.1) joined');
});

test("an error the server answers with is shown, and kept in the buffer it names", async () => {
  await type(page, '/msg nobody-here hello?');
  await page.getByRole('alert').getByText(/^default: nobody-here: No such nick/).waitFor();
  const said = (await page.locator('#notice-text').textContent()).replace(/^default: /, '');
  await bufferButton(page, 'nobody-here').click();
  await waitText(page, said);
  // Opened where it shows, the notice has said what it had to.
  assert.equal(await page.getByRole('alert').isVisible(), false);
  await bufferButton(page, '#fresh').click();
});

test('a reload keeps the buffers; a cut stream resumes across a rotation', async () => {
  const list = () => page.getByRole('navigation', { name: 'Buffers' }).locator('button.buffer')
    .evaluateAll((els) => els.map((e) => e.getAttribute('aria-label')));
  const before = await list();
  assert.deepEqual(before, ['default', '#fresh', '#other', '#wicker', 'carol', 'nobody-here']);
  await page.reload();
  await waitState(page, 'live');
  await page.getByRole('heading', { name: '#fresh', level: 1 }).waitFor();
  assert.deepEqual(await list(), before);

  await bufferButton(page, '#wicker').click();
  const start = current(demo);
  const pids = await until('the stream', () => cgiPids(demo).length > 0 && cgiPids(demo));
  for (const pid of pids) process.kill(pid, 'SIGKILL');
  await waitState(page, 'reconnecting');
  // The server lets a client send a few lines at once, then one a second.
  for (let i = 1; i <= 3; i++) carol.send(`PRIVMSG #wicker :cut line ${i}`);
  await until('the lines logged', () => logFrom(demo, start).some((l) => l.endsWith(':cut line 3')));
  await rotate(demo);
  for (let i = 4; i <= 6; i++) carol.send(`PRIVMSG #wicker :cut line ${i}`);
  await waitState(page, 'live');
  await waitText(page, 'cut line 6');
  assert.notEqual(current(demo), start, 'the log rotated meanwhile');
  const texts = (await shownTexts(page)).filter((t) => t.startsWith('cut line '));
  assert.deepEqual(texts, Array.from({ length: 6 }, (_, i) => `cut line ${i + 1}`));
});

test('a mention from the other client is listed in the mentions, and opens in its context', async () => {
  await bufferButton(page, 'carol').click();
  carol.send(`PRIVMSG ${demo.channel} :demo: a word with you`);
  await page.getByRole('banner').getByRole('button', { name: 'Mentions' }).click();
  const mention = page.getByRole('region', { name: 'Mentions' })
    .getByRole('button', { name: new RegExp(`${demo.channel} carol demo: a word with you$`) });
  await mention.click();
  await page.getByRole('heading', { name: demo.channel, level: 1 }).waitFor();
  assert.equal(await page.getByRole('log').locator('.line.found .text').textContent(), 'demo: a word with you');
  await page.keyboard.press('Alt+M');
});

// With echo-message the server sends each own message back: the log holds
// the sent line and its echo, and the page shows it once.
describe('through a server with echo-message (InspIRCd)', () => {
  let ircd;
  let echoing;
  let dave;
  let epage;

  before(async () => {
    ircd = await startInspircd();
    echoing = await startDemo({ ircServer: `127.0.0.1:${ircd.port}` });
    dave = new IrcClient(ircd.port, 'dave');
    await dave.join(echoing.channel);
    epage = await channelPage(browser, echoing);
  });

  after(async () => {
    dave?.close();
    await epage?.close();
    await echoing?.stop();
    await ircd?.stop();
  });

  test('nothing the page sends shows twice', async () => {
    for (const text of ['said once', '/me waves once', '/msg dave once in private']) {
      await type(epage, text);
    }
    await dave.expect(/^:demo!\S+ PRIVMSG dave :once in private$/);
    const log = () => logFrom(echoing, current(echoing)).map((l) => l.slice(20));
    await until('the echoes', () => log().some((l) => /^:demo!\S+ PRIVMSG dave :once in private$/.test(l)));
    assert.ok(log().some((l) => /:\S+ CAP demo ACK :(\S+ )*echo-message( |$)/.test(l)));
    for (const line of ['PRIVMSG #wicker :said once', 'PRIVMSG #wicker :\x01ACTION waves once\x01',
      'PRIVMSG dave :once in private']) {
      assert.equal(log().filter((l) => l === line || l.endsWith(' ' + line)).length, 2, line);
    }
    const shown = async (name, text) => {
      await bufferButton(epage, name).click();
      await epage.getByRole('heading', { name, level: 1 }).waitFor();
      await waitText(epage, text);
      return (await shownTexts(epage)).filter((t) => t === text).length;
    };
    // Live, and read again from the log after a reload.
    for (const again of [false, true]) {
      if (again) {
        await epage.reload();
        await waitState(epage, 'live');
      }
      assert.equal(await shown('#wicker', 'said once'), 1);
      assert.equal(await shown('#wicker', 'demo waves once'), 1);
      assert.equal(await shown('dave', 'once in private'), 1);
    }
  });
});

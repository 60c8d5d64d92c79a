// The whole road: the page in Chromium, the CGI under lighttpd, the demo
// connection process in IRC mode, an IRC server on loopback, and a second,
// plain IRC client on a raw socket.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import {
  cgiPids, current, IrcClient, launchBrowser, logFrom, login, pageLines, startDemo, until,
  waitState,
} from './lib.mjs';

let demo;
let browser;
let other;

before(async () => {
  // Rotations come often enough to happen while the page is connected.
  [demo, browser] = await Promise.all([startDemo({ irc: true, rotateLines: 12 }), launchBrowser()]);
  other = new IrcClient(demo.ircPort, 'carol');
  await other.expect(/^:\S+ 001 carol /);
  other.send(`JOIN ${demo.channel}`);
  other.send('JOIN #other');
  await other.expect(/^:\S+ 366 carol #other /);
});

after(async () => {
  other?.close();
  await browser?.close();
  await demo?.stop();
});

function pageHas(page, text) {
  return page.waitForFunction((t) => [...document.querySelectorAll('#log .line')]
    .some((e) => e.title.endsWith(t)), text, { timeout: 10000 });
}

test('page and IRC client talk through the queue and the log', async () => {
  const page = await browser.newPage();
  await login(page, demo);
  await waitState(page, 'live');

  for (const text of ['hello from the page', '/me waves', '/quote JOIN #other']) {
    await page.fill('#input', text);
    await page.press('#input', 'Enter');
  }
  await other.expect(/^:demo!\S+ PRIVMSG #wicker :hello from the page$/);
  await other.expect(/^:demo!\S+ PRIVMSG #wicker :\x01ACTION waves\x01$/);
  await other.expect(/^:demo!\S+ JOIN :?#other$/);
  assert.equal(await page.isHidden('#notice'), true);

  other.send('PRIVMSG #wicker :hello from carol');
  await pageHas(page, ':carol!~carol@127.0.0.1 PRIVMSG #wicker :hello from carol');

  // A reload starts again from the beginning of the current file.
  const start = current(demo);
  await page.reload();
  await waitState(page, 'live');
  const history = logFrom(demo, start);
  await pageHas(page, history.at(-1).slice(20));
  assert.deepEqual(await pageLines(page), history);

  // Cut the stream under the page; lines written meanwhile, and a rotation
  // among them, arrive once each after the browser resumes.
  const [pid] = await until('one stream process', () => cgiPids(demo).length === 1 && cgiPids(demo));
  process.kill(pid, 'SIGKILL');
  await waitState(page, 'reconnecting');
  for (let i = 1; i <= 12; i++) other.send(`PRIVMSG #wicker :cut line ${i}`);
  await waitState(page, 'live');
  await pageHas(page, ':carol!~carol@127.0.0.1 PRIVMSG #wicker :cut line 12');
  assert.notEqual(current(demo), start, 'the log rotated meanwhile');
  assert.deepEqual(await pageLines(page), logFrom(demo, start));
  await page.close();
});

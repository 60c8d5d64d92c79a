// Chromium against the real page and program through the lighttpd example
// with HTTPS (lighttpd.d/https.conf), so over HTTP/2: the streams of one
// browser share a connection, a closed one is a RST_STREAM there; the page
// sends a command once whatever becomes of its request; no other site may
// frame the page.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import {
  bufferButton, cgiPids, launchBrowser, login, REPO, startWebServer, type, until, waitState,
} from '../roundtrip/lib.mjs';

const TOKEN = 'h2-t0ken';
const NETWORKS = ['h2a', 'h2b', 'commands'];

let server;
let browser;

before(async () => {
  [server, browser] = await Promise.all([
    startWebServer({ https: true, docroot: path.join(REPO, 'web'), networks: NETWORKS, token: TOKEN }),
    launchBrowser()]);
  console.log(`browser: Chromium ${browser.version()}`);
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

const origin = () => `https://127.0.0.1:${server.tlsPort}`;
const netdir = (name) => path.join(server.app, 'networks', name);
const append = (name, lines) => fs.appendFileSync(path.join(netdir(name), 'log1'),
  lines.map((l) => `2026-12-20 10:00:00 ${l}\n`).join(''));

// The program's processes that serve a stream of the network.
const streamPids = (network) => cgiPids({ site: server.app }, network);

async function newPage() {
  // The certificate is the test's own.
  const context = await browser.newContext({ ignoreHTTPSErrors: true });
  return context.newPage();
}

test('two streams on one HTTP/2 connection: closing one ends its process, the other goes on', async () => {
  append('h2a', ['a1']);
  append('h2b', ['b1']);
  const page = await newPage();
  try {
    const cdp = await page.context().newCDPSession(page);
    const responses = [];
    cdp.on('Network.responseReceived', (e) => {
      if (e.response.url.includes('wicker.cgi')) responses.push(e.response);
    });
    await cdp.send('Network.enable');
    await page.goto(origin() + '/');
    await page.evaluate(({ networks, token }) => {
      window.seen = {};
      window.streams = {};
      for (const network of networks) {
        window.seen[network] = [];
        const es = new EventSource('wicker.cgi?' + new URLSearchParams({ network, auth: token }));
        es.onmessage = (e) => window.seen[network].push(e.data);
        window.streams[network] = es;
      }
    }, { networks: ['h2a', 'h2b'], token: TOKEN });
    await page.waitForFunction(() => window.seen.h2a.length && window.seen.h2b.length);
    await until('both responses', () => responses.length === 2);
    assert.deepEqual(responses.map((r) => r.protocol), ['h2', 'h2']);
    assert.equal(responses[0].connectionId, responses[1].connectionId, 'one connection for both');
    const [a] = streamPids('h2a');
    assert.ok(a && streamPids('h2b').length === 1);

    await page.evaluate(() => window.streams.h2a.close());
    const closed = performance.now();
    await until('the closed stream\'s process to end', () => !fs.existsSync(`/proc/${a}`), 30000);
    console.log(`closed stream's process gone after ${Math.round(performance.now() - closed)} ms`);

    append('h2b', ['b2']);
    await page.waitForFunction(() => window.seen.h2b.length === 2);
    assert.deepEqual(await page.evaluate(() => window.seen), { h2a: ['2026-12-20 10:00:00 a1'],
      h2b: ['2026-12-20 10:00:00 b1', '2026-12-20 10:00:00 b2'] });
    assert.equal(streamPids('h2b').length, 1);
  } finally {
    await page.context().close();
  }
});

test('the page sends a command once, whether its request fails or lingers', async () => {
  append('commands', [':irc.example 001 me :Welcome', ':me!u@h JOIN #c']);
  const page = await newPage();
  const posts = [];
  let answer = 'fail';
  try {
    await page.route('**/wicker.cgi', async (route) => {
      const body = route.request().postData() || '';
      if (!new URLSearchParams(body).get('type')) return route.continue();
      posts.push(new URLSearchParams(body).get('text'));
      if (answer === 'fail') return route.abort('connectionreset');
      await new Promise((r) => setTimeout(r, 4000));
      return route.continue();
    });
    await login(page, { url: origin() + '/', tokens: { commands: TOKEN } }, { network: 'commands' });
    await waitState(page, 'live');
    await bufferButton(page, '#c', 'commands').dispatchEvent('click');
    const outq = path.join(netdir('commands'), 'outq');

    await type(page, 'lost on the way');
    await until('the command request', () => posts.length === 1);
    // Time for a retry the page must not make.
    await new Promise((r) => setTimeout(r, 3000));
    assert.deepEqual(posts, ['/quote PRIVMSG #c :lost on the way']);
    assert.deepEqual(fs.readdirSync(outq), []);

    answer = 'late';
    await type(page, 'late but there');
    await until('the late command to arrive', () => fs.readdirSync(outq).length === 1, 15000);
    await new Promise((r) => setTimeout(r, 3000));
    assert.deepEqual(posts, ['/quote PRIVMSG #c :lost on the way', '/quote PRIVMSG #c :late but there']);
    assert.equal(fs.readdirSync(outq).length, 1);
  } finally {
    await page.context().close();
  }
});

test('no other site may frame the page', async () => {
  const page = await newPage();
  try {
    await page.setContent(`<iframe src="${origin()}/"></iframe>`);
    const frame = await (await page.$('iframe')).contentFrame();
    await frame.waitForLoadState();
    assert.equal(await frame.getByRole('dialog', { name: 'Connect to a network' }).count(), 0);
    console.log(`framed page: ${frame.url()}`);
    assert.notEqual(frame.url(), origin() + "/");
  } finally {
    await page.context().close();
  }
});

// The event stream and the command route as Chromium's EventSource and fetch
// see them, through lighttpd started from deploy/lighttpd.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { cgiPids, startWebServer } from '../roundtrip/lib.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const TOKEN = 'br0wser-token';
// EventSource.readyState values.
const CONNECTING = 0;
const CLOSED = 2;
const NETWORKS = ['live', 'resume', 'rotate', 'command', 'refused'];

let server, browser;

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH || '/usr/bin').split(':')) {
    const p = path.join(dir, 'chromium');
    try {
      fs.accessSync(p, fs.constants.X_OK);
      return p;
    } catch {}
  }
  throw new Error("no chromium on PATH: install Debian's chromium or set CHROMIUM");
}

before(async () => {
  server = await startWebServer({ docroot: path.join(here, 'page'), networks: NETWORKS, token: TOKEN });
  browser = await chromium.launch({
    executablePath: findChromium(),
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
  console.log(`browser: Chromium ${browser.version()}`);
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

const netdir = (name) => path.join(server.app, 'networks', name);
const append = (name, file, text) => fs.appendFileSync(path.join(netdir(name), file), text);

async function withPage(fn) {
  const page = await browser.newPage();
  try {
    await page.goto(`http://127.0.0.1:${server.port}/`);
    await fn(page);
  } finally {
    await page.close();
  }
}

async function messages(page, n) {
  await page.waitForFunction((n) => seen.messages.length >= n, n, { timeout: 10000 });
  return page.evaluate(() => seen.messages);
}

// The program's processes that stream the given network.
const streamPids = (name) => cgiPids({ site: server.app }, name);

async function until(cond, ms) {
  for (const end = Date.now() + ms; Date.now() < end; await new Promise((r) => setTimeout(r, 20))) {
    if (cond()) return true;
  }
  return cond();
}

function outq(name) {
  return fs.readdirSync(path.join(netdir(name), 'outq'));
}

test('EventSource gets the existing lines, then appended lines live', async () => {
  append('live', 'log1', 'first line\nsecond <b>line</b>\n');
  await withPage(async (page) => {
    await page.evaluate((token) => openStream('live', token), TOKEN);
    assert.deepEqual(await messages(page, 1), [{ data: 'first line\nsecond <b>line</b>', id: 'log1/30' }]);
    append('live', 'log1', 'third\n');
    assert.deepEqual((await messages(page, 2))[1], { data: 'third', id: 'log1/36' });
    assert.equal(await page.evaluate(() => seen.opens), 1);
  });
});

test('a killed stream reconnects by itself with Last-Event-ID, losing and repeating nothing', async () => {
  append('resume', 'log1', 'a\nb\n');
  await withPage(async (page) => {
    const lastIds = [];
    page.on('request', async (r) => {
      if (r.url().includes('/wicker.cgi')) lastIds.push((await r.allHeaders())['last-event-id'] ?? null);
    });
    await page.evaluate((token) => openStream('resume', token), TOKEN);
    await messages(page, 1);
    const pids = streamPids('resume');
    assert.equal(pids.length, 1);
    process.kill(pids[0], 'SIGKILL');
    assert.ok(await until(() => streamPids('resume').length === 0, 2000));
    append('resume', 'log1', 'c\nd\n');
    assert.deepEqual(await messages(page, 2), [{ data: 'a\nb', id: 'log1/4' }, { data: 'c\nd', id: 'log1/8' }]);
    append('resume', 'log1', 'e\n');
    assert.deepEqual((await messages(page, 3))[2], { data: 'e', id: 'log1/10' });
    assert.deepEqual(lastIds, [null, 'log1/4']);
    assert.deepEqual(await page.evaluate(() => [seen.opens, seen.errors]), [2, [CONNECTING]]);
  });
});

test('a rotation is followed into the next file', async () => {
  append('rotate', 'log1', 'old\n');
  await withPage(async (page) => {
    await page.evaluate((token) => openStream('rotate', token), TOKEN);
    await messages(page, 1);
    // The order a connection process rotates in: next file, rotation line, link.
    append('rotate', 'log2', 'new 1\n');
    append('rotate', 'log1', '2026-12-20 05:00:00 NEXTLOG log2\n');
    fs.symlinkSync('log2', path.join(netdir('rotate'), 'current.new'));
    fs.renameSync(path.join(netdir('rotate'), 'current.new'), path.join(netdir('rotate'), 'current'));
    assert.deepEqual((await messages(page, 3)).slice(1), [
      { data: '2026-12-20 05:00:00 NEXTLOG log2', id: 'log2/0' },
      { data: 'new 1', id: 'log2/6' },
    ]);
    append('rotate', 'log2', 'new 2\n');
    assert.deepEqual((await messages(page, 4))[3], { data: 'new 2', id: 'log2/12' });
  });
});

test('a command posted with fetch is answered OK and leaves one file', async () => {
  await withPage(async (page) => {
    const r = await page.evaluate((token) => send('command', token, '#chan', 'hello & 100% from the page'), TOKEN);
    assert.deepEqual(r, { status: 200, type: 'text/plain', text: 'OK\n' });
    const files = outq('command');
    assert.equal(files.length, 1);
    assert.match(files[0], /^cgi\.[1-9][0-9]*$/);
    assert.equal(fs.readFileSync(path.join(netdir('command'), 'outq', files[0]), 'utf8'),
      'PRIVMSG #chan :hello & 100% from the page\n');
  });
});

test('a wrong token is refused, and EventSource gives up for good', async () => {
  await withPage(async (page) => {
    const r = await page.evaluate(() => send('refused', 'wrong', '#chan', 'hello'));
    assert.deepEqual(r, { status: 200, type: 'text/plain', text: 'NO: Invalid authtok\n' });
    assert.deepEqual(outq('refused'), []);
    // A refusal (text/plain) and a failure of the program (no authtok: the
    // server answers 500) both close the EventSource instead of retrying.
    for (const [network, auth] of [['refused', 'wrong'], ['nosuch', TOKEN]]) {
      await page.evaluate(([n, a]) => { seen.errors = []; openStream(n, a); }, [network, auth]);
      await page.waitForFunction(() => seen.errors.length > 0, null, { timeout: 10000 });
      assert.deepEqual(await page.evaluate(() => [seen.opens, seen.errors, es.readyState]),
        [0, [CLOSED], CLOSED], network);
    }
  });
});

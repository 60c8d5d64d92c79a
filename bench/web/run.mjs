#!/usr/bin/env node
// The web client with a big log: the demo's lighttpd and CGI stream a log
// of about 100 MB (900,000 lines) to the page in Chromium as the first
// message of a fresh stream. Measures, through the page's own performance
// marks and the Long Tasks API, how long after the message arrives the page
// is usable, and the longest task from the arrival on.
//
//     bench/web/run.mjs [--quick] [--write] [BINARY]
//
// Five runs, each in a fresh browser; the table gives the median of each
// figure and its worst run. --quick makes one run on a 4 MB log (it checks
// that the measurement works; its figures mean nothing); --write puts the
// table into bench/results.md.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser, login, startDemo, until } from '../../tests/roundtrip/lib.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const quick = args.includes('--quick');
const write = args.includes('--write');
const binary = args.find((a) => !a.startsWith('--'));
if (binary) process.env.WICKER_CGI = path.resolve(binary);
const TARGET_BYTES = quick ? 4e6 : 100e6;
const RUNS = quick ? 1 : 5;
const USABLE_MS = 3000;
const TASK_MS = 200;

// A day of a busy network, over and over: 24 channels, 400 nicks, mostly
// messages, some with colours, bold and links, joins, parts, quits, nick
// changes and modes, and now and then a line naming us.
function* traffic() {
  const nicks = Array.from({ length: 400 }, (_, i) => `user${i.toString(36)}${'abcdefgh'[i % 8]}`);
  const chans = Array.from({ length: 24 }, (_, i) => `#chan${i}`);
  const words = ('the build is green again and the release goes out tonight unless someone ' +
    'finds a bug in the new parser which would be a shame since we tested it well').split(' ');
  let seed = 42;
  const rnd = (n) => {
    // xorshift: the low bits of a plain LCG repeat too soon for % n.
    seed ^= seed << 13;
    seed ^= seed >>> 17;
    seed ^= seed << 5;
    return (seed >>> 0) % n;
  };
  const text = () => {
    const n = 4 + rnd(10);
    const out = [];
    for (let i = 0; i < n; i++) out.push(words[rnd(words.length)]);
    const r = rnd(40);
    if (r === 0) out.push('https://example.org/issues/' + rnd(9999));
    if (r === 1) out[0] = '\x02' + out[0] + '\x02';
    if (r === 2) out[1] = '\x0304' + out[1] + '\x03';
    if (r === 3) out.unshift('demo:');
    return out.join(' ');
  };
  yield ':irc.example.net 001 demo :Welcome to the network demo';
  yield ':irc.example.net 005 demo PREFIX=(ov)@+ CHANTYPES=# CHANMODES=beI,k,l,imnpst :are supported';
  for (const c of chans) {
    yield `:demo!~demo@host JOIN ${c}`;
    yield `:irc.example.net 353 demo = ${c} :demo @${nicks.slice(0, 150).join(' ')}`;
    yield `:irc.example.net 366 demo ${c} :End of /NAMES list.`;
  }
  for (;;) {
    const who = nicks[rnd(nicks.length)];
    const where = chans[rnd(chans.length)];
    const r = rnd(100);
    if (r < 90) yield `:${who}!~${who}@host-${rnd(999)}.example.net PRIVMSG ${where} :${text()}`;
    else if (r < 93) yield `:${who}!~${who}@host.example.net JOIN ${where}`;
    else if (r < 95) yield `:${who}!~${who}@host.example.net PART ${where} :see you`;
    else if (r < 96) yield `:${who}!~${who}@host.example.net QUIT :Ping timeout: 240 seconds`;
    else if (r < 97) yield `:${who}!~${who}@host.example.net PRIVMSG demo :${text()}`;
    else if (r < 98) yield `:${who}!~${who}@host.example.net MODE ${where} +v ${nicks[rnd(nicks.length)]}`;
    else yield `:${who}!~${who}@host.example.net NOTICE ${where} :${text()}`;
  }
}

function writeLog(file) {
  const fd = fs.openSync(file, 'a');
  let bytes = 0;
  let lines = 0;
  let chunk = [];
  let t = Date.parse('2026-01-05T08:00:00Z') / 1000;
  for (const text of traffic()) {
    t += lines % 3 === 0 ? 1 : 0;
    const stamp = new Date(t * 1000).toISOString().slice(0, 19).replace('T', ' ');
    const line = stamp + ' ' + text + '\n';
    chunk.push(line);
    bytes += Buffer.byteLength(line);
    lines++;
    if (chunk.length === 20000 || bytes >= TARGET_BYTES) {
      fs.writeSync(fd, chunk.join(''));
      chunk = [];
    }
    if (bytes >= TARGET_BYTES) break;
  }
  fs.closeSync(fd);
  return { bytes, lines };
}

// Long tasks from the start, and the page's own script runs in long
// animation frames (which say what ran), collected in the page.
const OBSERVE = () => {
  window.longTasks = [];
  window.scriptRuns = [];
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) window.longTasks.push([e.startTime, e.duration]);
  }).observe({ type: 'longtask', buffered: true });
  new PerformanceObserver((list) => {
    for (const f of list.getEntries()) {
      for (const s of f.scripts) window.scriptRuns.push([s.startTime, s.duration, s.invoker]);
    }
  }).observe({ type: 'long-animation-frame', buffered: true });
};

async function measure(demo) {
  const browser = await launchBrowser();
  try {
    const context = await browser.newContext({ viewport: { width: 1100, height: 700 } });
    await context.addInitScript(OBSERVE);
    const page = await context.newPage();
    await login(page, demo);
    const mark = (name) => page.evaluate((n) => performance.getEntriesByName(n)[0]?.startTime, name);
    await until('the backlog shown', () => mark('wicker:backlog-shown'), 120000);
    const arrived = await mark('wicker:backlog-arrived');
    const shown = await mark('wicker:backlog-shown');

    // Usable: buffers switched by key, from the key event to the frame that
    // shows the new buffer; then a quiet spell to catch late long tasks.
    await page.evaluate(() => {
      window.switches = [];
      document.addEventListener('keydown', (e) => {
        const t = e.timeStamp;
        requestAnimationFrame(() => setTimeout(() => window.switches.push(performance.now() - t)));
      }, true);
    });
    for (let i = 0; i < 5; i++) {
      const before = await page.getByRole('heading', { level: 1 }).textContent();
      await page.keyboard.press('Alt+ArrowDown');
      await page.waitForFunction((b) => document.querySelector('h1').textContent !== b, before);
    }
    await page.waitForTimeout(2000);
    const { tasks, runs, switches } = await page.evaluate(() =>
      ({ tasks: window.longTasks, runs: window.scriptRuns, switches: window.switches }));
    const after = tasks.filter(([start]) => start >= arrived);
    const delivery = tasks.find(([start, d]) => start < arrived && start + d >= arrived);
    const cdp = await context.newCDPSession(page);
    await cdp.send('HeapProfiler.collectGarbage');
    const heap = await cdp.send('Runtime.getHeapUsage');
    await context.close();
    return {
      usable: shown - arrived,
      toArrival: arrived,
      delivery: delivery ? delivery[1] : 0,
      longest: Math.max(0, ...after.map(([, d]) => d)),
      longCount: after.length,
      script: Math.max(0, ...runs.filter(([start]) => start >= arrived).map(([, d]) => d)),
      switchMax: Math.max(...switches),
      heap: heap.usedSize,
    };
  } finally {
    await browser.close();
  }
}

const ms = (x) => `${Math.round(x)} ms`;

function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

function table(log, runs) {
  const size = `${(log.bytes / 1e6).toFixed(0)} MB, ${log.lines.toLocaleString('en')} lines`;
  const fig = (key, fmt = ms) => {
    const xs = runs.map((r) => r[key]);
    return runs.length > 1 ? `${fmt(median(xs))} (worst ${fmt(Math.max(...xs))})` : fmt(xs[0]);
  };
  const met = (key, goal) => (runs.every((r) => r[key] <= goal) ? 'yes'
    : median(runs.map((r) => r[key])) <= goal ? `in ${runs.filter((r) => r[key] <= goal).length} of ${runs.length} runs` : '**no**');
  const mib = (x) => `${(x / 2 ** 20).toFixed(0)} MiB`;
  const rows = [
    ['measure', 'page', 'goal', 'met'],
    ['---', '---', '---', '---'],
    [`7. log of ${size}: message arrival to usable`, fig('usable'), `≤ ${USABLE_MS} ms`, met('usable', USABLE_MS)],
    ['7. longest task begun after the arrival (Long Tasks API)', fig('longest'), `≤ ${TASK_MS} ms`, met('longest', TASK_MS)],
    ['7. longest run of the page\'s own script after the arrival', fig('script'), `≤ ${TASK_MS} ms`, met('script', TASK_MS)],
    ['7. long tasks (over 50 ms) after the arrival', fig('longCount', String), '', ''],
    ['7. the task that delivers the message (the browser reading the stream)', fig('delivery'), '', ''],
    ['7. page opened to message arrival', fig('toArrival'), '', ''],
    ['7. buffer switch by key, key to painted (worst of 5)', fig('switchMax'), '', ''],
    ['7. script heap afterwards, after garbage collection', fig('heap', mib), '', ''],
  ];
  return rows.map((r) => '| ' + r.join(' | ') + ' |').join('\n');
}

function writeSection(text) {
  const file = path.join(HERE, '..', 'results.md');
  const old = fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : '# Benchmark results\n\n';
  const marker = '<!-- section web -->\n';
  const start = old.indexOf(marker);
  let rest = '';
  let head = old;
  if (start >= 0) {
    head = old.slice(0, start);
    const next = old.indexOf('<!-- section ', start + marker.length);
    rest = next >= 0 ? old.slice(next) : '';
  }
  fs.writeFileSync(file, head.replace(/\n*$/, '\n\n') + marker + text.trim() + '\n\n' + rest);
}

const demo = await startDemo();
try {
  const file = path.join(demo.net, fs.readlinkSync(path.join(demo.net, 'current')));
  const log = writeLog(file);
  console.error(`bench: web client with a ${(log.bytes / 1e6).toFixed(0)} MB log ...`);
  const runs = [];
  for (let i = 0; i < RUNS; i++) runs.push(await measure(demo));
  const md = table(log, runs);
  console.log(md.replaceAll('**', ''));
  if (quick) {
    console.log('bench: web: quick mode: the measurement works (figures not meaningful)');
  } else if (write) {
    const chromium = execFileSync(process.env.CHROMIUM || 'chromium', ['--version'],
      { stdio: ['ignore', 'pipe', 'ignore'] }).toString().trim();
    writeSection(`## Web client: a big log\n\n${chromium}, headless; ${os.cpus()[0].model}, ` +
      `${os.cpus().length} cores, ${new Date().toISOString().slice(0, 10)}. The page ` +
      `reads the log in slices of about 40 ms. Medians of ${RUNS} runs, each in a fresh browser.\n\n${md}`);
    console.log('bench: web: wrote bench/results.md');
  }
} finally {
  await demo.stop();
}

#!/usr/bin/env node
// The web client with a big log: the demo's lighttpd and CGI stream a log
// of about 100 MB (900,000 lines) to the page in Chromium as the first
// message of a fresh stream. Measures, through the page's own performance
// marks and the Long Tasks API, how long after the message arrives the page
// is usable, and the longest task from the arrival on; then how long the
// first line of a busy channel takes to reach, and a search of the whole
// log, each with its longest task; and the page's memory against the log's
// size.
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
const TOP_MS = 1000;
const SEARCH_MS = 1000;
// In one line near the start of the log only: a search for it reads all.
const RARE = 'zanzibar';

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
  yield `:${nicks[0]}!~${nicks[0]}@host.example.net PRIVMSG #chan0 :the ${RARE} line`;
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

// In the page: the time from an event's time stamp to the frame at which
// check() first holds, and the longest task begun meanwhile.
const TIMER = () => {
  window.timed = (check) => new Promise((resolve) => {
    const from = performance.now();
    const tick = () => {
      if (!check()) {
        requestAnimationFrame(tick);
        return;
      }
      const at = performance.now();
      // Long tasks are reported after they end.
      setTimeout(() => {
        const tasks = window.longTasks.filter(([start]) => start >= from - 1 && start < at);
        resolve({ at, longest: Math.max(0, ...tasks.map(([, d]) => d)) });
      }, 300);
    };
    tick();
  });
};

// The first line of the busiest channel: it is opened, and Home pressed in
// the conversation; timed from the key event to the frame that shows where
// the log starts. Then the same line by scrolling: twenty pages up, each
// scroll to the frame that built the older lines.
async function toTheTop(page) {
  await page.getByRole('navigation', { name: 'Buffers' }).getByRole('button', { name: '#chan0', exact: true })
    .dispatchEvent('click');
  await page.getByRole('heading', { name: '#chan0', level: 1 }).waitFor();
  await page.getByRole('log').focus();
  await page.evaluate(TIMER);
  await page.evaluate(() => {
    window.pressed = 0;
    document.addEventListener('keydown', (e) => { window.pressed = e.timeStamp; }, { once: true, capture: true });
  });
  const waiting = page.evaluate(() => window.timed(() => document.querySelector('.log-start')));
  await page.keyboard.press('Home');
  const { at, longest } = await waiting;
  const topMs = at - await page.evaluate(() => window.pressed);
  await page.keyboard.press('End');
  const steps = await page.evaluate(async () => {
    const log = document.getElementById('log');
    const out = [];
    for (let i = 0; i < 20 && !log.querySelector('.log-start'); i++) {
      const first = log.querySelector('.line')?.dataset.n;
      const t = performance.now();
      log.scrollTop = 0;
      const { at: done } = await window.timed(() => log.querySelector('.line')?.dataset.n !== first);
      out.push(done - t);
    }
    return out;
  });
  return { topMs, topTask: longest, pageUp: Math.max(0, ...steps) };
}

// A search of the whole network: for a word in one line near the start
// (the whole log is read), and for a word in many lines (the newest 200
// shown); from the input event to the frame that shows the count.
async function searchLog(page) {
  await page.keyboard.press('Control+F');
  const search = page.getByRole('search', { name: 'Search the log' });
  await search.getByRole('combobox', { name: 'Search in' }).selectOption('the whole network');
  const box = search.getByRole('searchbox', { name: 'Search the log' });
  const time = async (text, done) => {
    await page.evaluate(() => {
      window.typed = 0;
      document.getElementById('search-text').addEventListener('input', (e) => { window.typed = e.timeStamp; },
        { once: true });
    });
    const waiting = page.evaluate((d) => window.timed(() =>
      new RegExp(d).test(document.getElementById('search-status').textContent)), done.source);
    await box.fill(text);
    const { at, longest } = await waiting;
    return [at - await page.evaluate(() => window.typed), longest];
  };
  const [rareMs, rareTask] = await time(RARE, /^1 line in /);
  const [commonMs, commonTask] = await time('parser', /^200 lines in .*on asking/);
  await page.keyboard.press('Escape');
  return { rareMs, commonMs, searchTask: Math.max(rareTask, commonTask) };
}

// The proportional set size of the page's renderer (the biggest, where a
// spare one waits beside it), from /proc: all of it, and its anonymous
// memory (all but the browser's code and other mapped files).
async function rendererMemory(browser) {
  const cdp = await browser.newBrowserCDPSession();
  const { processInfo } = await cdp.send('SystemInfo.getProcessInfo');
  let most = { pss: 0, anon: 0 };
  for (const p of processInfo.filter((x) => x.type === 'renderer')) {
    try {
      const rollup = fs.readFileSync(`/proc/${p.id}/smaps_rollup`, 'utf8');
      const kb = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(rollup)?.[1] || 0) * 1024;
      if (kb('Pss') > most.pss) most = { pss: kb('Pss'), anon: kb('Pss_Anon') };
    } catch {
      // gone meanwhile
    }
  }
  return most;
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
    const top = await toTheTop(page);
    const search = await searchLog(page);
    const cdp = await context.newCDPSession(page);
    await cdp.send('HeapProfiler.collectGarbage');
    const heap = await cdp.send('Runtime.getHeapUsage');
    const memory = await rendererMemory(browser);
    await context.close();
    return {
      ...top,
      ...search,
      ...memory,
      store: heap.backingStorageSize || 0,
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
  for (const r of runs) r.ratio = r.anon / log.bytes;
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
    ['8. the first line of the busiest channel (#chan0), Home to painted', fig('topMs'), `≤ ${TOP_MS} ms`, met('topMs', TOP_MS)],
    ['8. longest task meanwhile', fig('topTask'), `≤ ${TASK_MS} ms`, met('topTask', TASK_MS)],
    ['8. a page of older lines on scrolling up, scroll to painted (worst of 20)', fig('pageUp'), `≤ ${TASK_MS} ms`, met('pageUp', TASK_MS)],
    ['9. search of the whole log, a word in one line near its start: typed to the count', fig('rareMs'), `≤ ${SEARCH_MS} ms`, met('rareMs', SEARCH_MS)],
    ['9. search, a word in many lines: typed to the newest 200', fig('commonMs'), `≤ ${SEARCH_MS} ms`, met('commonMs', SEARCH_MS)],
    ['9. longest task of the searches', fig('searchTask'), `≤ ${TASK_MS} ms`, met('searchTask', TASK_MS)],
    ['10. the page\'s memory afterwards: its renderer\'s anonymous memory (Pss), to the log\'s size', `${fig('anon', mib)}, ${fig('ratio', (x) => `${x.toFixed(2)}×`)}`, '< 2×', met('ratio', 2)],
    ['10. of it, the lines kept (array buffers)', fig('store', mib), '', ''],
    ['10. the renderer\'s whole Pss, the browser\'s code included', fig('pss', mib), '', ''],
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

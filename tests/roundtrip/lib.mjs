// Shared pieces of the browser tests: the demo (demo/run) with its real
// lighttpd, connection process and IRC server, Debian's Chromium, and plain
// file access to the demo's network tree.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const REPO = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

export const CHROMIUM_ARGS = ['--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

function which(name) {
  for (const dir of (process.env.PATH || '').split(':')) {
    const p = path.join(dir, name);
    if (fs.existsSync(p)) return p;
  }
  return null;
}

// Headless, with a fresh profile each time (playwright's default); the
// sandbox needs a user namespace that root does not get.
export function launchBrowser() {
  const executablePath = process.env.CHROMIUM || which('chromium') || '/usr/bin/chromium';
  const args = process.getuid() === 0 ? [...CHROMIUM_ARGS, '--no-sandbox'] : CHROMIUM_ARGS;
  return chromium.launch({ executablePath, args });
}

// Starts demo/run in a temporary directory and waits for its banner. irc:
// against the demo's ngircd; ircServer: against this "host:port" instead.
export async function startDemo({ irc = false, ircServer = '', rotateLines = 0,
  networks = ['default'] } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'wicker-browser.'));
  const args = ['--dir', dir, '--chatter', '0', '--rotate-lines', String(rotateLines),
    '--networks', networks.join(',')];
  if (irc) args.push('--irc');
  if (ircServer) args.push('--irc-server', ircServer);
  if (process.env.WICKER_CGI) args.push('--cgi', process.env.WICKER_CGI);
  const child = spawn(path.join(REPO, 'demo', 'run'), args, { stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  child.stdout.on('data', (d) => { out += d; });
  child.stderr.on('data', (d) => { out += d; });
  await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('demo did not start:\n' + out)), 20000);
    child.stdout.on('data', () => {
      if (out.includes('Press Ctrl-C')) { clearTimeout(timer); resolve(); }
    });
    child.on('exit', () => { clearTimeout(timer); reject(new Error('demo exited:\n' + out)); });
  });
  const field = (name) => new RegExp('^  ' + name + ': +(\\S+)', 'm').exec(out)?.[1];
  const fields = (name) => [...out.matchAll(new RegExp('^  ' + name + ': +(\\S+)', 'gm'))]
    .map((m) => m[1]);
  const tokens = Object.fromEntries(fields('network').map((n, i) => [n, fields('token')[i]]));
  const trees = Object.fromEntries(fields('network').map((n, i) => [n, fields('tree')[i]]));
  const demo = {
    dir,
    url: field('open'),
    token: field('token'),
    tokens,
    trees,
    channel: field('channel'),
    net: field('tree'),
    site: path.join(dir, 'site'),
    // The banner names the IRC server, private or given, as host:port.
    ircPort: Number(field('irc')?.split(':')[1] ?? 0),
    async stop() {
      if (child.exitCode === null) {
        const gone = new Promise((r) => child.once('exit', r));
        child.kill('SIGTERM');
        await gone;
      }
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
  return demo;
}

// How to stop a helper of the tests that runs until its standard input
// closes, and remove its scratch directory.
function stopper(child, dir) {
  return async () => {
    if (child.exitCode === null) {
      const gone = new Promise((r) => child.once('exit', r));
      child.stdin.end();
      await gone;
    }
    fs.rmSync(dir, { recursive: true, force: true });
  };
}

// InspIRCd, which speaks echo-message, with its services
// (tests/connection/ircd.py), in a temporary directory of its own.
export async function startInspircd() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'wicker-inspircd.'));
  const child = spawn('python3', [path.join(REPO, 'tests', 'connection', 'ircd.py'), 'inspircd', dir],
    { stdio: ['pipe', 'pipe', 'pipe'] });
  let out = '';
  child.stdout.on('data', (d) => { out += d; });
  child.stderr.on('data', (d) => { out += d; });
  const port = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('InspIRCd did not start:\n' + out)), 30000);
    child.stdout.on('data', () => {
      const m = /^port (\d+)$/m.exec(out);
      if (m) { clearTimeout(timer); resolve(Number(m[1])); }
    });
    child.on('exit', () => { clearTimeout(timer); reject(new Error('InspIRCd exited:\n' + out)); });
  });
  return { port, stop: stopper(child, dir) };
}

// tests/roundtrip/picturehost.py, a host of pictures over HTTPS on a
// certificate of its own: { url(path), requests: [{ path, referer, cookie,
// origin }] as they came, stop() }.
export async function startPictureHost() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'wicker-pictures.'));
  const child = spawn('python3', [path.join(REPO, 'tests', 'roundtrip', 'picturehost.py'), dir],
    { stdio: ['pipe', 'pipe', 'inherit'] });
  const requests = [];
  const port = await new Promise((resolve, reject) => {
    readline.createInterface({ input: child.stdout }).on('line', (line) => {
      if (line.startsWith('port ')) resolve(Number(line.slice(5)));
      else requests.push(JSON.parse(line));
    });
    child.on('exit', (code) => reject(new Error(`the picture host ended with status ${code}`)));
  });
  return { url: (p) => `https://127.0.0.1:${port}${p}`, requests, stop: stopper(child, dir) };
}

// tests/servers/webserver.py: lighttpd as deploy/ configures it, serving the
// program and `docroot` from a scratch directory, with each network's token
// `token`; with `https`, over HTTPS too. Resolves once it has said its ports.
export async function startWebServer({ docroot, networks, token, https = false }) {
  const root = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'wicker-web-')));
  const program = process.env.WICKER_CGI || path.join(REPO, 'build', 'wicker.cgi');
  const args = [path.join(REPO, 'tests', 'servers', 'webserver.py'), ...(https ? ['--https'] : []),
    'lighttpd', program, root, docroot, ...networks.map((n) => `${n}=${token}`)];
  const child = spawn('/usr/bin/python3', args, { stdio: ['pipe', 'pipe', 'inherit'] });
  const said = {};
  try {
    await new Promise((resolve, reject) => {
      readline.createInterface({ input: child.stdout }).on('line', (line) => {
        const [key, value] = line.split(' ');
        said[key] = value;
        if (said.PORT && (!https || said.TLS_PORT)) resolve();
      });
      child.on('exit', (code) => reject(new Error(`web server ended with status ${code}`)));
    });
  } catch (e) {
    fs.rmSync(root, { recursive: true, force: true });
    throw e;
  }
  return {
    app: path.join(root, 'app'),
    port: Number(said.PORT),
    tlsPort: Number(said.TLS_PORT),
    stop: stopper(child, root),
  };
}

export function current(demo, net = demo.net) {
  return fs.readlinkSync(path.join(net, 'current'));
}

function stamp() {
  return new Date().toISOString().slice(0, 19).replace('T', ' ');
}

// Appends lines as the connection process does: "date time text", whole
// lines, one write.
export function appendLog(demo, texts, net = demo.net) {
  const file = path.join(net, current(demo, net));
  const s = stamp();
  fs.appendFileSync(file, texts.map((t) => s + ' ' + t + '\n').join(''));
  return texts.map((t) => s + ' ' + t);
}

// The processes whose command line, working directory and open files (the
// last two read when asked for) pass `match`.
function findPids(match) {
  const pids = [];
  for (const pid of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(pid)) continue;
    try {
      const argv = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0');
      const cwd = () => fs.readlinkSync(`/proc/${pid}/cwd`);
      const files = () => fs.readdirSync(`/proc/${pid}/fd`).map((fd) => {
        try {
          return fs.readlinkSync(`/proc/${pid}/fd/${fd}`);
        } catch {
          return ''; // closed meanwhile
        }
      });
      if (match(argv, cwd, files)) pids.push(Number(pid));
    } catch {
      // gone meanwhile
    }
  }
  return pids;
}

function connectionPid(demo) {
  const [pid] = findPids((argv) => argv.some((a) => a.endsWith('/wicker-connection'))
    && argv.includes(demo.net));
  if (!pid) throw new Error('no connection process for ' + demo.net);
  return pid;
}

// Has the connection process rotate its log; resolves with the new file.
export async function rotate(demo) {
  const old = current(demo);
  process.kill(connectionPid(demo), 'SIGUSR1');
  return until('a rotation', () => current(demo) !== old && current(demo));
}

// Every line of the log from the start of `name` on, following rotations.
export function logFrom(demo, name) {
  const lines = [];
  for (let seen = new Set(); name && !seen.has(name);) {
    seen.add(name);
    const text = fs.readFileSync(path.join(demo.net, name), 'latin1');
    const file = text.split('\n').slice(0, -1);
    lines.push(...file.map((l) => Buffer.from(l, 'latin1').toString('utf8')));
    const last = (file.at(-1) || '').split(' ');
    name = last.length >= 4 && last[2] === 'NEXTLOG' ? path.basename(last[3]) : null;
  }
  return lines;
}

// The processes of the CGI in the demo's site (or in any `site` directory
// given as { site }) that are serving a stream right now (of one network,
// when named: the page asks in the request's body, so the network is known
// by the log the process holds open).
export function cgiPids(demo, network) {
  return findPids((argv, cwd, files) => argv.some((a) => a.endsWith('/wicker.cgi'))
    && cwd() === demo.site && (!network || files().some((f) => f.includes(`/networks/${network}/`))));
}

export async function until(what, check, ms = 10000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// Logs in through the page's own form, as a user would.
export async function login(page, demo, { network = 'default', token = demo.tokens[network],
  remember = false, goto = true } = {}) {
  if (goto) await page.goto(demo.url);
  const dialog = page.getByRole('dialog', { name: 'Connect to a network' });
  await dialog.getByLabel('Network').fill(network);
  await dialog.getByLabel('Token').fill(token);
  if (remember) await dialog.getByLabel('Remember on this device').check();
  await dialog.getByRole('button', { name: 'Connect' }).click();
}

export function waitState(page, state) {
  return page.waitForFunction((s) => document.documentElement.dataset.state === s, state,
    { timeout: 15000 });
}

// The buffer list of one network: its buttons are named after the buffers.
export function bufferButton(page, name, network = 'default') {
  return page.getByRole('navigation', { name: 'Buffers' })
    .getByRole('list', { name: network, exact: true })
    .getByRole('button', { name, exact: true });
}

export function messageInput(page) {
  return page.getByRole('textbox', { name: 'Message', exact: true });
}

export async function type(page, text) {
  await messageInput(page).fill(text);
  await messageInput(page).press('Enter');
}

// The texts of the lines the open buffer shows, in order.
export function shownTexts(page) {
  return page.getByRole('log').locator('.line .text').allTextContents();
}

// The lines the open buffer shows: who (the nick, or the line's mark), the
// text, and whether it is the user's own.
export function shownLines(page) {
  return page.getByRole('log').locator('.line').evaluateAll((els) => els.map((e) => ({
    nick: e.querySelector('.nick')?.textContent ?? '',
    text: e.querySelector('.text')?.textContent ?? '',
    self: e.classList.contains('self'),
  })));
}

export function waitText(page, text) {
  return page.waitForFunction((t) => [...document.querySelectorAll('#log .line .text')]
    .some((e) => e.textContent === t), text, { timeout: 10000 });
}

export const WELCOME = [
  ':irc.example.net 001 demo :Welcome to the network',
  ':irc.example.net 005 demo PREFIX=(ov)@+ CHANTYPES=# :are supported',
  ':demo!demo@example.net JOIN #wicker',
  ':irc.example.net 353 demo = #wicker :demo @alice +bob',
  ':irc.example.net 366 demo #wicker :End of /NAMES list.',
];

// Set-up, not under test: opens #wicker even where the list is a closed
// drawer.
export async function openWicker(page) {
  await page.locator('#networks button[aria-label="#wicker"]').dispatchEvent('click');
  await page.getByRole('heading', { name: '#wicker', level: 1 }).waitFor();
}

// A page on a log file of its own, in a browser profile of its own, logged
// in and looking at #wicker.
export async function freshPage(browser, demo, { viewport = { width: 1100, height: 700 },
  lines = WELCOME, context: options = {} } = {}) {
  await rotate(demo);
  appendLog(demo, lines);
  const context = await browser.newContext({ viewport, ...options });
  const page = await context.newPage();
  await login(page, demo);
  await waitState(page, 'live');
  await openWicker(page);
  return page;
}

// A page logged in to a demo that talks to an IRC server, showing the
// channel that its connection process joined.
export async function channelPage(browser, demo) {
  const page = await browser.newPage({ viewport: { width: 1100, height: 700 } });
  await login(page, demo);
  await waitState(page, 'live');
  await page.getByRole('heading', { name: demo.channel, level: 1 }).waitFor();
  return page;
}

// Text whose contrast with what is behind it is under 4.5:1 (3:1 when
// large), as "text (colour on background): ratio". Text in colours that
// the log's own formatting chose, and disabled controls, are left out.
export function lowContrast(page) {
  return page.evaluate(() => {
    const ctx = new OffscreenCanvas(1, 1).getContext('2d', { willReadFrequently: true });
    const rgba = (css) => {
      ctx.clearRect(0, 0, 1, 1);
      ctx.fillStyle = '#00000000';
      ctx.fillStyle = css;
      ctx.fillRect(0, 0, 1, 1);
      const [r, g, b, a] = ctx.getImageData(0, 0, 1, 1).data;
      return [r, g, b, a / 255];
    };
    const over = ([r, g, b, a], [R, G, B]) => [r * a + R * (1 - a), g * a + G * (1 - a), b * a + B * (1 - a)];
    const lum = (c) => {
      const [r, g, b] = c.map((v) => {
        const x = v / 255;
        return x <= 0.03928 ? x / 12.92 : ((x + 0.055) / 1.055) ** 2.4;
      });
      return 0.2126 * r + 0.7152 * g + 0.0722 * b;
    };
    const ratio = (a, b) => {
      const [hi, lo] = [lum(a), lum(b)].sort((x, y) => y - x);
      return (hi + 0.05) / (lo + 0.05);
    };
    const behind = (el) => {
      const chain = [];
      for (let e = el; e; e = e.parentElement) chain.unshift(e);
      let c = [255, 255, 255];
      for (const e of chain) c = over(rgba(getComputedStyle(e).backgroundColor), c);
      return c;
    };
    const bad = [];
    const check = (el, colour, what) => {
      const s = getComputedStyle(el);
      let alpha = 1;
      for (let e = el; e; e = e.parentElement) alpha *= Number(getComputedStyle(e).opacity);
      const bg = behind(el);
      const [r, g, b, a] = rgba(colour);
      const fg = over([r, g, b, a * alpha], bg);
      const size = parseFloat(s.fontSize);
      const large = size >= 24 || (size >= 18.66 && Number(s.fontWeight) >= 700);
      const q = ratio(fg, bg);
      if (q < (large ? 3 : 4.5)) {
        const hex = (c) => '#' + c.map((v) => Math.round(v).toString(16).padStart(2, '0')).join('');
        bad.push(`${what.trim().slice(0, 30)} (${el.tagName.toLowerCase()}.${el.className}: ${hex(fg)} on ${hex(bg)}): ${q.toFixed(2)}`);
      }
    };
    // Behind a modal dialog nothing can be used.
    const top = document.querySelector('dialog:modal') || document.body;
    for (const el of top.querySelectorAll('*')) {
      if (!el.checkVisibility({ visibilityProperty: true, opacityProperty: true })) continue;
      if (el.closest(':disabled, span[style], .swatch')) continue;
      const text = [...el.childNodes].filter((n) => n.nodeType === 3).map((n) => n.data).join('');
      if (text.trim()) check(el, getComputedStyle(el).color, text);
      if ((el.tagName === 'INPUT' || el.tagName === 'TEXTAREA') && !el.value && el.placeholder) {
        check(el, getComputedStyle(el, '::placeholder').color, el.placeholder);
      }
    }
    return bad;
  });
}

// Controls smaller than 44 by 44 px, as "name: width×height". A link
// inside a line of text is left out; a checkbox or a radio button counts
// with its label.
export function smallTargets(page) {
  return page.evaluate(() => {
    const bad = [];
    const controls = 'button, a[href], input, textarea, select, summary, [role=menuitem], [tabindex="0"]';
    const top = document.querySelector('dialog:modal') || document;
    for (const el of top.querySelectorAll(controls)) {
      if (!el.checkVisibility({ visibilityProperty: true }) || el.closest('.line, #preview')) continue;
      const boxed = (el.type === 'checkbox' || el.type === 'radio') && el.closest('label');
      const target = boxed || el;
      const r = target.getBoundingClientRect();
      if (r.width === 0 || r.height === 0) continue;
      if (r.width < 43.5 || r.height < 43.5) {
        const name = el.getAttribute('aria-label') || el.textContent.trim() || el.name || el.id;
        bad.push(`${el.tagName.toLowerCase()} ${name}: ${Math.round(r.width)}×${Math.round(r.height)}`);
      }
    }
    return bad;
  });
}

// A plain IRC client on a raw socket, for the other end of the round trip.
export class IrcClient {
  constructor(port, nick) {
    this.nick = nick;
    this.lines = [];
    this.waiters = [];
    this.buf = '';
    this.sock = net.connect(port, '127.0.0.1');
    this.sock.setEncoding('utf8');
    this.sock.on('data', (d) => this.data(d));
    this.send(`NICK ${nick}`);
    this.send(`USER ${nick} 0 * :round trip`);
  }

  data(d) {
    this.buf += d;
    const parts = this.buf.split('\r\n');
    this.buf = parts.pop();
    for (const line of parts) {
      if (line.startsWith('PING ')) this.send('PONG ' + line.slice(5));
      this.lines.push(line);
    }
    this.waiters = this.waiters.filter((w) => !w());
  }

  send(line) {
    this.sock.write(line + '\r\n');
  }

  // Resolves once registered and in each of `channels`.
  async join(...channels) {
    await this.expect(new RegExp(`^:\\S+ 001 ${this.nick} `));
    for (const channel of channels) this.send(`JOIN ${channel}`);
    for (const channel of channels) await this.expect(new RegExp(`^:\\S+ 366 ${this.nick} ${channel} `));
  }

  // Resolves with the first line received (so far or later) that matches.
  expect(re, ms = 10000) {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`${this.nick} never got ${re}; got:\n`
        + this.lines.join('\n'))), ms);
      const check = () => {
        const hit = this.lines.find((l) => re.test(l));
        if (hit === undefined) return false;
        clearTimeout(timer);
        resolve(hit);
        return true;
      };
      if (!check()) this.waiters.push(check);
    });
  }

  close() {
    this.sock.destroy();
  }
}

'use strict';

// One event stream brings the network's log; each typed line is one POST.
// Log text only ever reaches the page through textContent.

const MAX_LINES = 4000;
const RETRY_MS = 5000;
const CGI = document.querySelector('meta[name="wicker-cgi"]').content;

const $ = (id) => document.getElementById(id);
const log = $('log');
const input = $('input');
const target = $('target');
const notice = $('notice');

let session = null;   // { network, auth }
let source = null;
let retryTimer = 0;
let sending = Promise.resolve();

// The token lives in sessionStorage: it survives a reload of this tab and
// goes away with it, and it never becomes part of the page's address.
function loadSession() {
  const auth = sessionStorage.getItem('wicker.auth');
  if (!auth) return null;
  return { network: sessionStorage.getItem('wicker.network') || 'default', auth };
}

function saveSession(s, tgt) {
  sessionStorage.setItem('wicker.network', s.network);
  sessionStorage.setItem('wicker.auth', s.auth);
  sessionStorage.setItem('wicker.target', tgt);
}

function setState(state) {
  const el = $('state');
  el.dataset.state = state;
  el.textContent = state;
  document.documentElement.dataset.state = state;
}

function showNotice(el, text) {
  el.textContent = text;
  el.hidden = text === '';
}

function streamURL() {
  return CGI + '?' + new URLSearchParams({ network: session.network, auth: session.auth });
}

function connect() {
  clearTimeout(retryTimer);
  if (source) source.close();
  // A new stream starts at the beginning of the current log file.
  log.replaceChildren();
  setState('connecting');
  const es = new EventSource(streamURL());
  source = es;
  es.onopen = () => setState('live');
  es.onmessage = (e) => addLines(e.data.split('\n'));
  es.onerror = () => {
    if (es !== source) return;
    // While CONNECTING the browser retries by itself and resumes from the
    // last identifier; CLOSED means it gave up (an answer that is no stream).
    if (es.readyState === EventSource.CONNECTING) setState('reconnecting');
    else gaveUp(es);
  };
}

async function gaveUp(es) {
  const reason = await refusal();
  if (es !== source) return;
  if (reason.startsWith('NO:')) {
    setState('refused');
    showNotice(notice, reason);
    return;
  }
  setState('reconnecting');
  showNotice(notice, reason ? 'Stream failed: ' + reason + '; retrying' : '');
  retryTimer = setTimeout(connect, RETRY_MS);
}

// Asks the stream's URL once more to learn why it was not a stream, reading
// only the start of the answer.
async function refusal() {
  const ctl = new AbortController();
  try {
    const r = await fetch(streamURL(), { signal: ctl.signal, cache: 'no-store' });
    if (!r.ok) return 'HTTP ' + r.status;
    if (!(r.headers.get('Content-Type') || '').startsWith('text/plain')) return '';
    return (await r.text()).trim();
  } catch (err) {
    return err.message;
  } finally {
    ctl.abort();
  }
}

function atBottom() {
  return log.scrollHeight - log.scrollTop - log.clientHeight < 8;
}

function addLines(lines) {
  const stick = atBottom();
  const frag = document.createDocumentFragment();
  for (const line of lines.slice(-MAX_LINES)) frag.append(renderLine(line));
  log.append(frag);
  for (let extra = log.childElementCount - MAX_LINES; extra > 0; extra--) {
    log.firstElementChild.remove();
  }
  if (stick) log.scrollTop = log.scrollHeight;
}

function span(cls, text) {
  const s = document.createElement('span');
  s.className = cls;
  s.textContent = text;
  return s;
}

// A log line is "date time text"; the text is usually an IRC message as the
// server sent it, shown in a readable form. The raw line stays in the title.
function renderLine(raw) {
  const div = document.createElement('div');
  div.className = 'line';
  div.title = raw;
  const m = /^(\S+) (\S+) (.*)$/s.exec(raw);
  if (!m) {
    div.textContent = raw;
    return div;
  }
  const [, date, time, text] = m;
  div.append(span('time', time));
  div.querySelector('.time').title = date + ' ' + time;
  const fields = text.split(' ');
  if (fields[0] === 'NEXTLOG' && fields.length >= 2) {
    div.classList.add('rotation');
    div.append(span('body', 'log continues in ' + fields[1]));
    return div;
  }
  const parts = describe(text);
  div.classList.add(parts.kind);
  if (parts.where) div.append(span('where', parts.where));
  if (parts.who) div.append(span('who', parts.who));
  div.append(span('body', parts.body));
  return div;
}

// Splits ":prefix COMMAND params" into its pieces; a parameter that begins
// with a colon takes the rest of the line.
function parseIRC(text) {
  const m = /^:(\S+) (\S+) ?(.*)$/s.exec(text);
  if (!m) return null;
  const params = [];
  let rest = m[3];
  while (rest !== '') {
    if (rest.startsWith(':')) { params.push(rest.slice(1)); break; }
    const sp = rest.indexOf(' ');
    if (sp < 0) { params.push(rest); break; }
    params.push(rest.slice(0, sp));
    rest = rest.slice(sp + 1);
  }
  return { nick: m[1].split('!')[0], cmd: m[2].toUpperCase(), params };
}

function describe(text) {
  const msg = parseIRC(text);
  if (!msg) return { kind: 'plain', body: text };
  const { nick, cmd, params: p } = msg;
  switch (cmd) {
    case 'PRIVMSG': {
      const action = /^\x01ACTION ?(.*?)\x01?$/s.exec(p[1] || '');
      if (action) return { kind: 'action', where: p[0], body: '* ' + nick + ' ' + action[1] };
      return { kind: 'msg', where: p[0], who: nick, body: p[1] || '' };
    }
    case 'NOTICE':
      return { kind: 'notice', where: p[0], who: '-' + nick + '-', body: p[1] || '' };
    case 'JOIN':
      return { kind: 'event', where: p[0], body: nick + ' joined' };
    case 'PART':
      return { kind: 'event', where: p[0], body: nick + ' left' + (p[1] ? ' (' + p[1] + ')' : '') };
    case 'QUIT':
      return { kind: 'event', body: nick + ' quit' + (p[0] ? ' (' + p[0] + ')' : '') };
    case 'NICK':
      return { kind: 'event', body: nick + ' is now ' + p[0] };
    case 'TOPIC':
      return { kind: 'event', where: p[0], body: nick + ' set the topic: ' + (p[1] || '') };
    case 'KICK':
      return { kind: 'event', where: p[0], body: nick + ' kicked ' + p[1] + (p[2] ? ' (' + p[2] + ')' : '') };
  }
  if (/^\d{3}$/.test(cmd)) return { kind: 'server', body: p.slice(1).join(' ') };
  return { kind: 'plain', body: text };
}

// The server knows "/me " and "/quote "; any other slash word would be sent
// to the target as text, which is rarely what was meant. "//" sends a
// message that begins with a slash.
function checkCommand(text) {
  if (!text.startsWith('/') || text.startsWith('/me ') || text.startsWith('/quote ')) return '';
  if (text.startsWith('//')) return '';
  const word = text.split(' ')[0];
  return 'Unknown command ' + word + ': use /me ACTION, /quote RAW LINE (e.g. /quote JOIN #chan), or // to send text beginning with a slash';
}

async function post(text, tgt) {
  const body = new URLSearchParams({
    network: session.network, auth: session.auth, type: 'command', text, target: tgt,
  });
  try {
    const r = await fetch(CGI, { method: 'POST', body, cache: 'no-store' });
    const answer = (await r.text()).trim();
    if (!r.ok) return 'NO: the server answered HTTP ' + r.status;
    return answer;
  } catch (err) {
    return 'NO: ' + err.message;
  }
}

function send(e) {
  e.preventDefault();
  let text = input.value;
  if (text === '' || !session) return;
  const bad = checkCommand(text);
  if (bad) {
    showNotice(notice, bad);
    return;
  }
  if (text.startsWith('//')) text = text.slice(1);
  const typed = input.value;
  input.value = '';
  const tgt = target.value;
  // One at a time, so lines reach the queue in the order they were typed.
  sending = sending.then(async () => {
    const answer = await post(text, tgt);
    if (answer === 'OK') {
      showNotice(notice, '');
      return;
    }
    showNotice(notice, answer || 'NO: empty answer');
    if (input.value === '') input.value = typed;
  });
}

function start(s) {
  session = s;
  $('network').textContent = s.network;
  $('leave').hidden = false;
  input.disabled = false;
  document.querySelector('#say button').disabled = false;
  showNotice(notice, '');
  connect();
  input.focus();
}

function leave() {
  clearTimeout(retryTimer);
  if (source) source.close();
  source = null;
  session = null;
  sessionStorage.removeItem('wicker.auth');
  log.replaceChildren();
  setState('offline');
  $('leave').hidden = true;
  input.disabled = true;
  document.querySelector('#say button').disabled = true;
  openSetup();
}

function openSetup() {
  const form = $('login');
  form.network.value = sessionStorage.getItem('wicker.network') || 'default';
  form.target.value = sessionStorage.getItem('wicker.target') || form.target.value;
  $('setup').showModal();
  form.auth.focus();
}

$('login').addEventListener('submit', (e) => {
  e.preventDefault();
  const form = e.target;
  const s = { network: form.network.value.trim(), auth: form.auth.value };
  target.value = form.target.value.trim();
  saveSession(s, target.value);
  form.auth.value = '';
  $('setup').close();
  start(s);
});
$('setup').addEventListener('cancel', (e) => e.preventDefault());
$('say').addEventListener('submit', send);
$('leave').addEventListener('click', leave);
target.addEventListener('change', () => sessionStorage.setItem('wicker.target', target.value));

target.value = sessionStorage.getItem('wicker.target') || '#wicker';
const saved = loadSession();
if (saved) start(saved);
else openSetup();

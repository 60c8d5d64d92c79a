// The two requests of the CGI program: the event stream of a network's log
// and the command, which queues one IRC line. Both are POSTs with the
// network and the token in the body, so that the token is in no address
// and in no server's log.

const CGI = document.querySelector('meta[name="wicker-cgi"]').content;

const form = (session, more = {}) =>
  new URLSearchParams({ network: session.network, auth: session.auth, ...more });

// A header value is bytes: the id goes as its UTF-8, as EventSource sends it.
const headerBytes = (s) => String.fromCharCode(...new TextEncoder().encode(s));

// Asks for the stream, resuming after lastId when there is one. Resolves
// with the answer (a stream or not: see explain), rejects when the server
// cannot be reached or signal aborts.
export function openStream(session, lastId, signal) {
  const headers = { Accept: 'text/event-stream' };
  if (lastId) headers['Last-Event-ID'] = headerBytes(lastId);
  return fetch(CGI, { method: 'POST', body: form(session), headers, signal, cache: 'no-store' });
}

// What an answer to the stream's request is: { kind, text }, kind being
// 'stream', 'refused' (the token), 'unknown' (the program could not open
// the network's directory or its log, which the server answers with 500,
// or 502 behind fcgiwrap), 'missing' (no program there) or 'error'
// (anything else: worth another try later). text says it in words.
export async function explain(r) {
  const type = r.headers.get('Content-Type') || '';
  if (r.ok && type.startsWith('text/event-stream')) return { kind: 'stream', text: '' };
  if (r.ok && type.startsWith('text/plain')) {
    const text = (await r.text()).trim();
    return { kind: text.startsWith('NO:') ? 'refused' : 'error', text };
  }
  r.body?.cancel().catch(() => {});
  if (r.status === 500 || r.status === 502) return { kind: 'unknown', text: `HTTP ${r.status}` };
  if (r.status === 404) return { kind: 'missing', text: `the program is not there (HTTP 404)` };
  return { kind: 'error', text: `the server answered HTTP ${r.status}` };
}

export const UNREACHABLE = 'Cannot reach the server';

// Queues one raw IRC line. Answers "OK", the program's "NO: ..." lines, or
// what went wrong in words.
export async function postLine(session, line, target) {
  const body = form(session, { type: 'command', text: '/quote ' + line, target });
  try {
    const r = await fetch(CGI, { method: 'POST', body, cache: 'no-store' });
    const answer = (await r.text()).trim();
    if (r.status === 500 || r.status === 502) {
      return `No network named “${session.network}” on this server (HTTP ${r.status})`;
    }
    if (!r.ok) return `The server answered HTTP ${r.status}`;
    return answer || 'The server gave an empty answer';
  } catch {
    return UNREACHABLE;
  }
}

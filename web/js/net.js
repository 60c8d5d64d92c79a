// The two requests of the CGI program: the event stream of a network's log
// and the command, which queues one IRC line.

const CGI = document.querySelector('meta[name="wicker-cgi"]').content;

export function streamURL(session) {
  return CGI + '?' + new URLSearchParams({ network: session.network, auth: session.auth });
}

// An EventSource that gave up was not answered with a stream: asks once
// more to learn why, reading only the start of the answer. Returns
// { kind, text }, kind being 'refused' (the token), 'unknown' (the server
// failed to open the network), 'missing' (no program there), 'stream' (it
// works again) or 'error' (anything else: worth another try later).
export async function diagnose(session) {
  const ctl = new AbortController();
  try {
    const r = await fetch(streamURL(session), { signal: ctl.signal, cache: 'no-store' });
    const type = r.headers.get('Content-Type') || '';
    if (r.ok && type.startsWith('text/event-stream')) return { kind: 'stream', text: '' };
    if (r.ok && type.startsWith('text/plain')) {
      const text = (await r.text()).trim();
      return { kind: text.startsWith('NO:') ? 'refused' : 'error', text };
    }
    // The program ends with an error, which the server answers with 500
    // (502 behind fcgiwrap), when the network's directory cannot be read.
    if (r.status === 500 || r.status === 502) return { kind: 'unknown', text: 'HTTP ' + r.status };
    if (r.status === 404) return { kind: 'missing', text: 'HTTP 404' };
    return { kind: 'error', text: 'HTTP ' + r.status };
  } catch (err) {
    return { kind: 'error', text: err.message };
  } finally {
    ctl.abort();
  }
}

// Queues one raw IRC line. Answers "OK" or the program's "NO: ..." lines.
export async function postLine(session, line, target) {
  const body = new URLSearchParams({
    network: session.network, auth: session.auth, type: 'command',
    text: '/quote ' + line, target,
  });
  try {
    const r = await fetch(CGI, { method: 'POST', body, cache: 'no-store' });
    const answer = (await r.text()).trim();
    if (!r.ok) return 'NO: the server answered HTTP ' + r.status;
    return answer || 'NO: empty answer';
  } catch (err) {
    return 'NO: ' + err.message;
  }
}

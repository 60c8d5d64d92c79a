// What EventSource and fetch see, for the test to check.
const seen = { messages: [], opens: 0, errors: [] };

function openStream(network, auth) {
  const q = new URLSearchParams({ network, auth });
  const es = new EventSource('/wicker.cgi?' + q);
  es.onopen = () => { seen.opens++; };
  es.onmessage = (e) => { seen.messages.push({ data: e.data, id: e.lastEventId }); };
  es.onerror = () => { seen.errors.push(es.readyState); };
  window.es = es;
}

async function send(network, auth, target, text) {
  const body = new URLSearchParams({ network, auth, type: 'command', target, text });
  const r = await fetch('/wicker.cgi', { method: 'POST', body });
  return { status: r.status, type: r.headers.get('content-type'), text: await r.text() };
}

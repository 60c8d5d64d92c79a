// What the switcher finds for a typed text: the buffers whose name holds
// its letters in order, in any case, best first (the name itself, then a
// name that starts with the text, one that holds it, one that holds its
// letters apart), and among equals the one opened last first.

// all: [{ net, buffer }]; recent: their ids ("network\nkey"), the most
// recently opened first.
export function findBuffers(all, text, recent) {
  const q = text.trim().toLowerCase();
  const age = new Map(recent.map((id, i) => [id, i]));
  const found = [];
  for (const x of all) {
    const score = match(x.buffer.name.toLowerCase(), q);
    const last = age.get(x.net.name + '\n' + x.buffer.key) ?? recent.length;
    if (score !== null) found.push({ x, score, last, at: found.length });
  }
  return found.sort((a, b) => a.score - b.score || a.last - b.last || a.at - b.at).map((f) => f.x);
}

// How well name matches q, 0 best; null when it does not. A channel's
// name matches without its prefix too ("wic" starts "#wicker").
function match(name, q) {
  if (!q) return 0;
  const bare = name.replace(/^[#&!+]+/, '');
  if (name === q || bare === q) return 0;
  if (name.startsWith(q) || bare.startsWith(q)) return 1;
  if (name.includes(q)) return 2;
  let at = 0;
  for (const c of q) {
    at = name.indexOf(c, at) + 1;
    if (!at) return null;
  }
  return 3;
}

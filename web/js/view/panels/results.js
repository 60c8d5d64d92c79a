// A found line as a result of the search or the mentions: its time, its
// buffer (and network, where the list holds several), who, and its text,
// with what was looked for marked; a click opens it in its context.

import { el } from '../dom.js';
import { stripFormatting } from '../../protocol/format.js';
import { select, view } from '../shell.js';

// r: { buffer, index, entry }; re: what to mark, or null.
export function resultItem(net, r, { re = null, network = false } = {}) {
  const li = el('li');
  const button = el('button', 'result');
  button.type = 'button';
  const when = el('time', 'r-when', `${r.entry.date} ${r.entry.time.slice(0, 5)}`);
  when.dateTime = r.entry.date + 'T' + r.entry.time;
  const where = el('bdi', 'r-where', network ? `${net.name} ${r.buffer.name}` : r.buffer.name);
  const text = el('bdi', 'r-text');
  if (r.entry.nick) text.append(el('bdi', 'r-nick', r.entry.nick), ' ');
  const plain = stripFormatting(r.entry.text);
  if (re) re.lastIndex = 0;
  const m = re?.exec(plain);
  if (m) text.append(plain.slice(0, m.index), el('mark', '', m[0]), plain.slice(m.index + m[0].length));
  else text.append(plain);
  button.append(when, ' ', where, ' ', text);
  button.addEventListener('click', () => {
    if (r.buffer.hidden) r.buffer.hidden = false;
    select(net, r.buffer);
    view.reveal(r.index);
  });
  li.append(button);
  return li;
}

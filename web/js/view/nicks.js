// The nick list of the open channel, highest rank first.

import { $, el } from './dom.js';
import { nickColour } from '../protocol/format.js';

export function renderNicks(net, b, onPick) {
  const list = $('nicks');
  const who = b && b.kind === 'channel' ? net.state.sortedNicks(b) : [];
  const items = who.map(({ nick, modes }) => {
    const li = el('li');
    const button = el('button', 'who', '');
    button.type = 'button';
    if (modes) button.append(el('span', 'modes', modes[0]));
    button.append(el('bdi', 'n' + nickColour(nick), nick));
    button.title = nick;
    button.setAttribute('aria-haspopup', 'menu');
    button.addEventListener('click', () => onPick(nick, button));
    li.append(button);
    return li;
  });
  list.replaceChildren(...items);
  $('nick-count').textContent = b && b.kind === 'channel' ? String(who.length) : '';
}

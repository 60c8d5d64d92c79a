// The buffer list: each network's buffers in list order, with their
// unread and highlight counts, and whether they are muted.

import { $, el } from './dom.js';
import { settings } from '../model/settings.js';

// Buffers in list order: the server buffer, channels, then conversations.
export function orderedBuffers(net) {
  const order = { server: 0, channel: 1, query: 2 };
  return [...net.state.buffers.values()].filter((b) => !b.hidden)
    .sort((a, c) => order[a.kind] - order[c.kind] || a.key.localeCompare(c.key));
}

// The list is built again only when its buffers change; counts change in
// place, so a button being pressed is never replaced under the pointer.
export class BufferList {
  constructor(handlers) {
    this.box = $('networks');
    this.handlers = handlers;
    this.shape = '';
    this.buttons = new Map();
  }

  render(nets, selected) {
    const shape = JSON.stringify(nets.map((net) => [net.name, net.status,
      orderedBuffers(net).map((b) => [b.key, b.name, b.joined, settings.mute(net.name, b.key),
        selected && selected.buffer === b])]));
    if (shape !== this.shape) {
      this.shape = shape;
      this.build(nets, selected);
    }
    for (const net of nets) {
      for (const b of orderedBuffers(net)) {
        this.counts(this.buttons.get(id(net, b)), b, settings.mute(net.name, b.key));
      }
    }
  }

  build(nets, selected) {
    const focused = document.activeElement?.dataset?.id;
    this.buttons.clear();
    const sections = nets.map((net) => {
      const section = el('section', 'network');
      section.dataset.state = net.status;
      const head = el('div', 'net-head');
      const title = el('h2', '', net.name);
      title.prepend(el('span', 'dot'));
      title.append(el('span', 'sr-only', ', ' + net.status));
      const leave = el('button', 'quiet small', 'Log out');
      leave.type = 'button';
      leave.setAttribute('aria-label', 'Log out of ' + net.name);
      leave.addEventListener('click', () => this.handlers.leave(net));
      head.append(title, leave);
      const list = el('ul');
      list.setAttribute('aria-label', net.name);
      for (const b of orderedBuffers(net)) list.append(this.item(net, b, selected));
      section.append(head, list);
      return section;
    });
    this.box.replaceChildren(...sections);
    if (focused) this.buttons.get(focused)?.focus();
  }

  item(net, b, selected) {
    const li = el('li');
    const button = el('button', 'buffer ' + b.kind);
    button.type = 'button';
    button.dataset.id = id(net, b);
    button.setAttribute('aria-label', b.name);
    if (selected && selected.buffer === b) button.setAttribute('aria-current', 'true');
    if (b.kind === 'channel' && !b.joined) button.classList.add('parted');
    if (settings.mute(net.name, b.key)) button.classList.add('muted');
    const name = el('bdi', 'name', b.name);
    const count = el('span', 'badge');
    count.setAttribute('aria-hidden', 'true');
    const desc = el('span', 'sr-only');
    desc.id = 'count-' + ++describeId;
    button.setAttribute('aria-describedby', desc.id);
    button.append(name, count, desc);
    button.addEventListener('click', () => this.handlers.select(net, b));
    li.append(button);
    this.buttons.set(button.dataset.id, button);
    return li;
  }

  counts(button, b, mute) {
    if (!button) return;
    const [, count, desc] = button.children;
    const text = b.highlights ? `${b.unread}!` : String(b.unread);
    if (count.textContent !== text) count.textContent = text;
    count.hidden = b.unread === 0;
    count.classList.toggle('hl', b.highlights > 0);
    const said = [mute && 'muted', b.unread && `${b.unread} unread`,
      b.highlights && `${b.highlights} highlighted`].filter(Boolean).join(', ');
    if (desc.textContent !== said) desc.textContent = said;
  }
}

let describeId = 0;

function id(net, b) {
  return net.name + '\n' + b.key;
}

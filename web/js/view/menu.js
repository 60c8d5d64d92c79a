// The nick menu: what can be done with a nick of the nick list or of a
// line. A real menu (role menu, menuitems, arrow keys, Escape) whose items
// run the commands one would type.

import { $, el } from './dom.js';
import { listed } from '../model/ignore.js';
import { maskOf } from '../protocol/commands.js';

// Whether a nick's modes ('@+', highest first) make a channel operator:
// '@' or a rank above it.
export function isOperator(modes, symbols = '@+') {
  if (!modes) return false;
  const op = symbols.indexOf('@');
  return op < 0 || symbols.indexOf(modes[0]) <= op;
}

// The items for nick, as [label, command]. me: our nick; mine, theirs: our
// and their modes in the open channel, or null outside one; ignored:
// whether the nick's mask is on the ignore list.
export function menuItems({ nick, isMe = false, mine = null, theirs = null, symbols = '@+',
  ignored = false }) {
  if (isMe) return [['Whois', `/whois ${nick}`]];
  const items = [['Query', `/query ${nick}`], ['Whois', `/whois ${nick}`]];
  if (mine !== null && isOperator(mine, symbols)) {
    const has = (s) => (theirs ?? '').includes(s);
    items.push(has('@') ? ['Deop', `/deop ${nick}`] : ['Op', `/op ${nick}`],
      has('+') ? ['Devoice', `/devoice ${nick}`] : ['Voice', `/voice ${nick}`],
      ['Kick', `/kick ${nick}`], ['Ban', `/ban ${nick}`]);
  }
  items.push(ignored ? ['Unignore', `/unignore ${nick}`] : ['Ignore', `/ignore ${nick}`]);
  return items;
}

// What menuItems needs, from a network's state and the open buffer.
export function nickContext(state, buffer, nick) {
  const inChannel = buffer.kind === 'channel' && buffer.joined;
  const modes = (n) => (inChannel ? buffer.nicks.get(state.fold(n))?.modes ?? '' : null);
  return {
    nick,
    isMe: state.isMe(nick),
    mine: modes(state.me),
    theirs: modes(nick),
    symbols: state.symbols,
    ignored: listed(state, maskOf(nick)),
  };
}

let invoker = null;
let run = () => {};

function items() {
  return [...$('nick-menu').querySelectorAll('[role=menuitem]')];
}

export function closeMenu(focusBack = true) {
  const menu = $('nick-menu');
  if (menu.hidden) return;
  menu.hidden = true;
  invoker?.setAttribute?.('aria-expanded', 'false');
  const back = invoker;
  invoker = null;
  if (!focusBack) return;
  // A nick of a line takes no focus: the input does.
  if (back?.isConnected && back.tabIndex >= 0 && back.matches('button')) back.focus();
  else $('input').focus();
}

// Opens the menu for nick next to the element that was clicked.
export function openMenu(anchor, context) {
  const menu = $('nick-menu');
  const again = !menu.hidden && invoker === anchor;
  closeMenu(again);
  if (again) return;
  invoker = anchor;
  if (anchor.matches('button')) anchor.setAttribute('aria-expanded', 'true');
  menu.setAttribute('aria-label', context.nick);
  menu.replaceChildren(...menuItems(context).map(([label, command]) => {
    const item = el('button', '', label);
    item.type = 'button';
    item.setAttribute('role', 'menuitem');
    item.tabIndex = -1;
    item.addEventListener('click', () => {
      closeMenu(!/^\/query /.test(command));
      run(command);
    });
    return item;
  }));
  menu.hidden = false;
  place(menu, anchor.getBoundingClientRect());
  items()[0].focus();
}

// Below the nick, or above it where there is no room; always in the window.
function place(menu, at) {
  const { innerWidth: w, innerHeight: h } = window;
  const box = menu.getBoundingClientRect();
  const top = at.bottom + box.height <= h ? at.bottom : Math.max(0, at.top - box.height);
  menu.style.top = top + 'px';
  menu.style.left = Math.max(0, Math.min(at.left, w - box.width)) + 'px';
}

function onKey(e) {
  const all = items();
  const i = all.indexOf(document.activeElement);
  const go = { ArrowDown: i + 1, ArrowUp: i - 1, Home: 0, End: all.length - 1 }[e.key];
  if (go !== undefined) {
    e.preventDefault();
    all[(go + all.length) % all.length].focus();
  } else if (e.key === 'Escape') {
    e.preventDefault();
    e.stopPropagation();
    closeMenu();
  } else if (e.key === 'Tab') {
    closeMenu(false);
  }
}

// runCommand(text): does what a typed line would; pick(anchor, nick): a
// nick of a line was clicked.
export function setupMenu({ runCommand, pick }) {
  run = runCommand;
  const menu = $('nick-menu');
  menu.addEventListener('keydown', onKey);
  document.addEventListener('pointerdown', (e) => {
    if (!menu.hidden && !menu.contains(e.target) && !invoker?.contains(e.target)) closeMenu(false);
  });
  $('log').addEventListener('click', (e) => {
    const nick = e.target.closest?.('[data-nick]');
    if (nick && !getSelection().toString()) pick(nick, nick.dataset.nick);
  });
  addEventListener('resize', () => closeMenu(false));
}

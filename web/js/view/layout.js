// The layout on small screens: the buffer and nick lists as drawers, and
// the height the on-screen keyboard leaves. It follows the window's width
// as it changes: the nick list shows beside the lines on a wide window,
// and on a narrower one is a drawer, closed until asked for.

import { $ } from './dom.js';

const narrow = matchMedia('(max-width: 720px)');
const wide = matchMedia('(min-width: 1100px)');
let nicksOpen = wide.matches;
let hooks = { changed() {}, channelShown: () => false };

// Whether the nick list is asked for (shown when a channel is open).
export const nicksWanted = () => nicksOpen;

// An open drawer has a scrim behind it, which closes it.
function drawScrim() {
  const sideOpen = $('app').classList.contains('side-open');
  $('scrim').hidden = !((narrow.matches && sideOpen) ||
    (!wide.matches && nicksOpen && hooks.channelShown()));
}

function setSide(open) {
  $('app').classList.toggle('side-open', open);
  $('menu').setAttribute('aria-expanded', String(open));
  drawScrim();
}

function setNicks(open) {
  nicksOpen = open;
  hooks.changed();
  drawScrim();
}

export function closeDrawers() {
  setSide(false);
  if (!wide.matches && nicksOpen) setNicks(false);
}

// changed: the nick list was opened or closed; channelShown: whether a
// channel is open.
export function setupLayout({ changed, channelShown }) {
  hooks = { changed, channelShown };
  $('menu').addEventListener('click', () => {
    setSide(!$('app').classList.contains('side-open'));
    if ($('app').classList.contains('side-open')) $('side').querySelector('button')?.focus();
  });
  $('nicks-toggle').addEventListener('click', () => setNicks(!nicksOpen));
  $('scrim').addEventListener('click', closeDrawers);
  wide.addEventListener('change', () => setNicks(wide.matches));
  narrow.addEventListener('change', () => setSide(false));

  // Where the on-screen keyboard covers the page without resizing it, the
  // page takes the height that is left (but not while pinch-zoomed, which
  // changes that height too).
  if (window.visualViewport) {
    const fit = () => visualViewport.scale === 1 && document.documentElement.style.setProperty(
      '--app-height', visualViewport.height + 'px');
    visualViewport.addEventListener('resize', fit);
    fit();
  }
}

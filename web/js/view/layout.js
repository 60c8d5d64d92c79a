// The layout on small screens: the buffer and nick lists as drawers, and
// the height the on-screen keyboard leaves.

import { $ } from './dom.js';

const narrow = matchMedia('(max-width: 720px)');
const wide = matchMedia('(min-width: 1100px)');
let nicksOpen = wide.matches;
let hooks = { changed() {}, channelShown: () => false };

// Whether the nick list is asked for (shown when a channel is open).
export const nicksWanted = () => nicksOpen;

function setDrawer(name, open) {
  const app = $('app');
  app.classList.toggle(name, open);
  const sideOpen = app.classList.contains('side-open');
  $('menu').setAttribute('aria-expanded', String(sideOpen));
  $('scrim').hidden = !(narrow.matches && (sideOpen || (!wide.matches && nicksOpen &&
    hooks.channelShown())));
}

export function closeDrawers() {
  setDrawer('side-open', false);
  if (!wide.matches && nicksOpen) {
    nicksOpen = false;
    hooks.changed();
  }
  $('scrim').hidden = true;
}

// changed: the nick list was opened or closed; channelShown: whether a
// channel is open.
export function setupLayout({ changed, channelShown }) {
  hooks = { changed, channelShown };
  $('menu').addEventListener('click', () => {
    setDrawer('side-open', !$('app').classList.contains('side-open'));
    if ($('app').classList.contains('side-open')) $('side').querySelector('button')?.focus();
  });
  $('nicks-toggle').addEventListener('click', () => {
    nicksOpen = !nicksOpen;
    changed();
    $('scrim').hidden = !(narrow.matches && nicksOpen);
  });
  $('scrim').addEventListener('click', closeDrawers);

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

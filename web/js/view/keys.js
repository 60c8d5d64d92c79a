// The page's own keys, wherever the focus is: Alt+arrows and Alt+digits
// move between buffers, Alt+A to the next with activity, Alt+J opens the
// switcher, Alt+M the mentions, Ctrl+F searches, Ctrl+Home and Ctrl+End go
// to the start of the log and back, Escape closes the drawers.

import { nextActive } from '../model/activity.js';
import { $ } from './dom.js';
import { closeDrawers } from './layout.js';
import { toggleMentions } from './panels/mentions.js';
import { openSearch } from './panels/search.js';
import { allBuffers, jumpTo, move, select, selection, view } from './shell.js';
import { openSwitcher } from './switcher.js';

export function setupKeys() {
  document.addEventListener('keydown', (e) => {
    if (e.altKey && !e.ctrlKey && !e.metaKey) {
      if (e.key === 'ArrowUp' || e.key === 'ArrowDown') {
        e.preventDefault();
        move(e.key === 'ArrowUp' ? -1 : 1);
      } else if (/^Digit[1-9]$/.test(e.code)) {
        e.preventDefault();
        jumpTo(Number(e.code.slice(5)));
      } else if (e.code === 'KeyA') {
        e.preventDefault();
        const next = nextActive(allBuffers(), selection()?.buffer ?? null);
        if (next) select(next.net, next.buffer);
      } else if (e.code === 'KeyM') {
        e.preventDefault();
        toggleMentions();
      } else if (e.code === 'KeyJ' && !document.querySelector('dialog[open]')) {
        e.preventDefault();
        openSwitcher();
      }
    } else if ((e.ctrlKey || e.metaKey) && !e.altKey && !e.shiftKey && e.code === 'KeyF' &&
               !document.querySelector('dialog[open]')) {
      e.preventDefault();
      openSearch();
    } else if (e.ctrlKey && !e.altKey && (e.key === 'Home' || e.key === 'End') &&
               !e.target.closest?.('#search')) {
      e.preventDefault();
      if (e.key === 'Home') view.toStart();
      else view.toBottom();
    } else if (e.key === 'Escape' && !$('setup').open) {
      closeDrawers();
    }
  });
}

// The page's own keys, wherever the focus is: Alt+arrows and Alt+digits
// move between buffers, Escape closes the drawers.

import { closeDrawers } from './layout.js';
import { jumpTo, move } from './shell.js';

export function setupKeys() {
  document.addEventListener('keydown', (e) => {
    if (e.altKey && !e.ctrlKey && !e.metaKey) {
      if (e.key === 'ArrowUp' || e.key === 'ArrowDown') {
        e.preventDefault();
        move(e.key === 'ArrowUp' ? -1 : 1);
      } else if (/^Digit[1-9]$/.test(e.code)) {
        e.preventDefault();
        jumpTo(Number(e.code.slice(5)));
      }
    } else if (e.key === 'Escape' && !document.getElementById('setup').open) {
      closeDrawers();
    }
  });
}

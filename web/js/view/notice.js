// The notice above the input: an error or a word of information, until
// dismissed or replaced.

import { $ } from './dom.js';

export function showNotice(text, kind = 'error') {
  $('notice-text').textContent = text;
  $('notice').dataset.kind = kind;
  $('notice').hidden = text === '';
}

export function setupNotice() {
  $('notice-close').addEventListener('click', () => {
    showNotice('');
    $('input').focus();
  });
}

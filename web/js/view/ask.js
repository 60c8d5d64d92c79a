// A question with two answers, in a dialog of the page's own (a browser's
// confirm() would stop the page, and with it the stream other tabs hear).

import { $ } from './dom.js';

// Resolves true when the user answers yes (a button labelled yes).
export function ask(question, yes) {
  const dialog = $('ask');
  $('ask-text').textContent = question;
  $('ask-yes').textContent = yes;
  dialog.returnValue = '';
  dialog.showModal();
  $('ask-yes').focus();
  return new Promise((resolve) => {
    dialog.addEventListener('close', () => resolve(dialog.returnValue === 'yes'), { once: true });
  });
}

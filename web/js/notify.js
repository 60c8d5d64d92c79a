// Notifications of highlights while the page is hidden, once asked for.

import { showNotice } from './notice.js';
import { nets, select } from './shell.js';
import { stripFormatting } from './format.js';

const $ = (id) => document.getElementById(id);

function notifyWanted() {
  return localStorage.getItem('wicker.notify') === '1' && 'Notification' in window &&
    Notification.permission === 'granted';
}

export function notifyLine(net, buffer, entry) {
  if (!document.hidden || !notifyWanted()) return;
  const where = buffer.kind === 'channel' ? `${entry.nick} in ${buffer.name}` : entry.nick;
  const n = new Notification(where || net.name, {
    body: stripFormatting(entry.text).slice(0, 300),
    tag: net.name + '/' + buffer.key,
  });
  n.onclick = () => {
    window.focus();
    if (nets.includes(net)) select(net, buffer);
    n.close();
  };
}

function showNotifyState() {
  $('notify').setAttribute('aria-pressed', String(notifyWanted()));
}

export function setupNotify() {
  $('notify').addEventListener('click', async () => {
    if (!('Notification' in window)) {
      showNotice('This browser has no notifications.');
      return;
    }
    if (notifyWanted()) {
      localStorage.removeItem('wicker.notify');
    } else {
      const answer = Notification.permission === 'granted'
        ? 'granted' : await Notification.requestPermission();
      if (answer === 'granted') localStorage.setItem('wicker.notify', '1');
      else showNotice('Notifications are blocked for this page in the browser\'s settings.');
    }
    showNotifyState();
  });
  showNotifyState();
}

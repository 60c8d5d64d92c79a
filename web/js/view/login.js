// The login, a refused token, an unknown network, logging out of a
// network, and the networks followed again after a reload.

import { ask } from './ask.js';
import { $ } from './dom.js';
import { addNetwork, disconnect } from './networks.js';
import { drop, nets, persist, view } from './shell.js';
import { forgetSession, savedSessions, storeSession } from '../transport/sessions.js';

const form = $('login');

function openLogin({ network = '', error = '', remember = false } = {}) {
  form.network.value = network || (nets.length ? '' : 'default');
  form.auth.value = '';
  form.remember.checked = remember;
  $('login-error').textContent = error;
  $('login-error').hidden = !error;
  form.network.removeAttribute('aria-invalid');
  $('login-cancel').hidden = nets.length === 0;
  if (!$('setup').open) $('setup').showModal();
  (form.network.value ? form.auth : form.network).focus();
}

// A refused token is forgotten, and the login asks for it again, saying
// why: a wrong token, or one that was taken before and is no longer (the
// operator changed or removed it).
export function refused(net, reason) {
  disconnect(net);
  forgetSession(net.name);
  drop(net);
  const error = net.streamed
    ? `${net.name}: the server no longer takes this token (${reason}): it was changed or ` +
      'revoked. Enter the current one.'
    : `${net.name}: the token was refused (${reason}).`;
  openLogin({ network: net.name, error, remember: net.session.remember });
}

// A network the server cannot open is not asked for again. The program
// fails alike on a missing directory and on a log not made yet.
export function unknown(net, reason) {
  drop(net);
  openLogin({ network: net.name,
    error: `No network named “${net.name}” on this server, or its connection process ` +
      `has not written its first log yet (${reason}).` });
}

// The program would take such a name for another directory, or for its
// default network.
function badName(name) {
  return name.includes('/') || name === '.' || name === '..'
    ? 'A network’s name holds no “/” and is not “.” or “..”.' : '';
}

export async function leave(net) {
  if (!await ask(`Log out of ${net.name}? This device forgets its token.`, 'Log out')) return;
  if (!nets.includes(net)) return;
  persist(net);
  disconnect(net);
  forgetSession(net.name);
  drop(net);
  if (!nets.length) openLogin();
}

export function setupLogin() {
  form.addEventListener('submit', (e) => {
    e.preventDefault();
    const session = {
      network: form.network.value.trim(), auth: form.auth.value, remember: form.remember.checked,
    };
    const bad = badName(session.network);
    $('login-error').textContent = bad;
    $('login-error').hidden = !bad;
    form.network.setAttribute('aria-invalid', String(!!bad));
    if (bad) {
      form.network.focus();
      return;
    }
    storeSession(session);
    form.auth.value = '';
    $('setup').close();
    addNetwork(session).show = true;
    $('input').focus();
  });
  $('login-cancel').addEventListener('click', () => $('setup').close());
  $('setup').addEventListener('cancel', (e) => {
    if (!nets.length) e.preventDefault();
  });
  $('add-network').addEventListener('click', () => openLogin());
}

// Follows the networks saved for this tab or device, else asks for one.
export function resume() {
  const sessions = savedSessions();
  const last = sessionStorage.getItem('wicker.selected');
  if (sessions.length) {
    for (const s of sessions) addNetwork(s).show = s.network === last;
  } else {
    view.placeholder('Not connected.');
    openLogin();
  }
}

// The page: wires the modules together and resumes the saved sessions.
// Its layers, each in its folder and using only those below it: protocol
// (IRC lines, formatting, splitting, the event stream), transport (the
// requests, the stream, the sharing between tabs, what is kept), model
// (a network's state) and view (the page).

import { setupChannels } from './view/panels/channels.js';
import { setupCompose } from './view/compose.js';
import { setupLayout } from './view/layout.js';
import { setupKeys } from './view/keys.js';
import { leave, refused, resume, setupLogin, unknown } from './view/login.js';
import { nickContext, openMenu, setupMenu } from './view/menu.js';
import { setupNetworks } from './view/networks.js';
import { setupNotice } from './view/notice.js';
import { setupPolicy } from './view/policy.js';
import { refresh, selection, setupShell } from './view/shell.js';
import { setupSwitcher } from './view/switcher.js';
import { perform, resetCompletion, setupSend } from './view/send.js';
import { mentioned, setupMentions } from './view/panels/mentions.js';
import { setupSearch } from './view/panels/search.js';
import { setupSettings } from './view/panels/settings.js';

// A nick of the nick list or of a line opens its menu, for the open buffer.
function pick(element, nick) {
  const s = selection();
  if (s) openMenu(element, nickContext(s.net.state, s.buffer, nick));
}

setupPolicy();
setupLayout({
  changed: refresh,
  channelShown: () => selection()?.buffer.kind === 'channel',
});
setupShell({ leave, selected: resetCompletion, pick });
setupNetworks({ refused, unknown, mentioned });
setupMentions();
setupSwitcher();
setupSend({ refused });
setupCompose();
setupNotice();
setupKeys();
setupSearch();
setupSettings();
setupMenu({ runCommand: perform, pick });
setupChannels({ joinChannel: (name) => perform('/join ' + name) });
setupLogin();
resume();

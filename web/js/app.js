// The page: wires the modules together and resumes the saved sessions.

import { setupChannels } from './channels.js';
import { setupCompose } from './compose.js';
import { setupLayout } from './layout.js';
import { setupKeys } from './keys.js';
import { nickContext, openMenu, setupMenu } from './menu.js';
import { setupNotice } from './notice.js';
import { refresh, selection, setupShell } from './shell.js';
import { leave, refused, resume, setupSession, unknown } from './session.js';
import { perform, resetCompletion, setupSend } from './send.js';
import { setupSearch } from './searchview.js';
import { setupSettings } from './settings-view.js';
import { setupStreams } from './stream.js';

// A nick of the nick list or of a line opens its menu, for the open buffer.
function pick(element, nick) {
  const s = selection();
  if (s) openMenu(element, nickContext(s.net.state, s.buffer, nick));
}

setupLayout({
  changed: refresh,
  channelShown: () => selection()?.buffer.kind === 'channel',
});
setupShell({ leave, selected: resetCompletion, pick });
setupStreams({ refused, unknown });
setupSend({ refused });
setupCompose();
setupNotice();
setupKeys();
setupSearch();
setupSettings();
setupMenu({ runCommand: perform, pick });
setupChannels({ joinChannel: (name) => perform('/join ' + name) });
setupSession();
resume();

// The page: wires the modules together and resumes the saved sessions.

import { setupLayout } from './layout.js';
import { setupKeys } from './keys.js';
import { setupNotice } from './notice.js';
import { setupNotify } from './notify.js';
import { refresh, selection, setupShell } from './shell.js';
import { leave, refused, resume, setupSession, unknown } from './session.js';
import { resetCompletion, setupSend } from './send.js';
import { setupSearch } from './searchview.js';
import { setupStreams } from './stream.js';

setupLayout({
  changed: refresh,
  channelShown: () => selection()?.buffer.kind === 'channel',
});
setupShell({ leave, selected: resetCompletion });
setupStreams({ refused, unknown });
setupSend({ refused });
setupNotice();
setupKeys();
setupSearch();
setupNotify();
setupSession();
resume();

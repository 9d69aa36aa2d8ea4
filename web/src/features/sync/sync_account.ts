// The cloud dialog: the sync account (server, user, token) above the sync panel.
import { h } from '../../ui/dom';
import { icon } from '../../ui/icons';
import { t } from '../../core/i18n';
import { api, failure_text, ApiError } from '../../core/api';
import { open_modal, button, confirm_dialog } from '../../ui/modal';
import { field } from '../../ui/form';
import { toast } from '../../ui/toast';
import { load_me } from '../../core/store';
import { mount_sync_panel } from './sync_panel';

// Opens the dialog; saving the account keeps it and reloads the user's details.
export function open_sync_dialog(): void {
  const m = open_modal(t('sync_title'), { cls: 'settings-modal' });
  const server = h('input.input', {
    type: 'url',
    placeholder: 'https://sync.example.com',
    spellcheck: false,
    'aria-label': t('sync_server'),
  });
  const user = h('input.input', { type: 'text', spellcheck: false, 'aria-label': t('sync_user') });
  const token = h('input.input', {
    type: 'password',
    autocomplete: 'off',
    spellcheck: false,
    'aria-label': t('sync_token'),
  });
  m.body.append(
    h(
      'div.form',
      h('p.dialog-intro', icon('cloud', 16), t('sync_title')),
      field(t('sync_server'), server),
      field(t('sync_user'), user),
      field(t('sync_token'), token, t('sync_token_hint')),
    ),
  );
  const save = button(t('save'), 'primary', async () => {
    save.disabled = true;
    try {
      try {
        await api.sync_login(server.value, user.value, token.value);
      } catch (e) {
        // Plain http beyond the local network: only after the person accepts the risk.
        if (!(e instanceof ApiError && e.code === 'insecure_http')) throw e;
        if (!(await confirm_dialog(t('sync_http_warning'), { danger: true }))) {
          save.disabled = false;
          return;
        }
        await api.sync_login(server.value, user.value, token.value, true);
      }
      toast(t('settings_saved'), 'success');
      load_me();
      m.close();
    } catch (e) {
      toast(failure_text(e), 'error');
      save.disabled = false;
    }
  });
  m.footer.append(button(t('cancel'), 'secondary', m.close), save);
  mount_sync_panel(m.body, m.footer, { server, user, token, close: m.close });
  server.focus();
}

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
  // Encryption: the passwords are never shown back; empty fields keep the stored ones.
  const encrypt = h('input', { type: 'checkbox', 'data-testid': 'sync-encrypt' }) as HTMLInputElement;
  const password = h('input.input', {
    type: 'password',
    autocomplete: 'new-password',
    spellcheck: false,
    'aria-label': t('sync_crypt_password'),
    'data-testid': 'sync-crypt-password',
  }) as HTMLInputElement;
  const password2 = h('input.input', {
    type: 'password',
    autocomplete: 'new-password',
    spellcheck: false,
    'aria-label': t('sync_crypt_password2'),
  }) as HTMLInputElement;
  const crypt_fields = h(
    'div.sync-crypt',
    field(t('sync_crypt_password'), password, t('sync_crypt_hint')),
    field(t('sync_crypt_password2'), password2),
  );
  let was_encrypted = false;
  const show_crypt = () => (crypt_fields.hidden = !encrypt.checked);
  encrypt.addEventListener('change', show_crypt);
  show_crypt();
  api
    .sync_status()
    .then((s) => {
      was_encrypted = !!s.encrypted;
      encrypt.checked = was_encrypted;
      show_crypt();
    })
    .catch(() => {});
  m.body.append(
    h(
      'div.form',
      h('p.dialog-intro', icon('cloud', 16), t('sync_title')),
      field(t('sync_server'), server),
      field(t('sync_user'), user),
      field(t('sync_token'), token, t('sync_token_hint')),
      h('label.check-row', encrypt, h('span', t('sync_encrypt'))),
      crypt_fields,
    ),
  );
  // What the login sends of the encryption: nothing (unchanged), the passwords, or '' (off).
  const crypt_change = async (): Promise<{ crypt_password: string; crypt_password2?: string } | null | false> => {
    if (encrypt.checked) {
      if (password.value) return { crypt_password: password.value, crypt_password2: password2.value };
      if (!was_encrypted) {
        toast(t('sync_crypt_needed'), 'error');
        return false;
      }
      return null;
    }
    if (!was_encrypted) return null;
    return (await confirm_dialog(t('sync_crypt_off_confirm'), { danger: true })) ? { crypt_password: '' } : false;
  };
  const save = button(t('save'), 'primary', async () => {
    save.disabled = true;
    const crypt = await crypt_change();
    if (crypt === false) {
      save.disabled = false;
      return;
    }
    try {
      try {
        await api.sync_login(server.value, user.value, token.value, false, crypt ?? undefined);
      } catch (e) {
        // Plain http beyond the local network: only after the person accepts the risk.
        if (!(e instanceof ApiError && e.code === 'insecure_http')) throw e;
        if (!(await confirm_dialog(t('sync_http_warning'), { danger: true }))) {
          save.disabled = false;
          return;
        }
        await api.sync_login(server.value, user.value, token.value, true, crypt ?? undefined);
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

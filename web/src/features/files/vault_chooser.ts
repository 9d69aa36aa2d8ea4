// The vault chooser: a folder browser over the server's folder listing, with the recent vaults.
import { api, failure_text, type FolderListing } from '../../core/api';
import { clear, h } from '../../ui/dom';
import { t } from '../../core/i18n';
import { button, confirm_dialog, open_modal } from '../../ui/modal';
import { page_store } from '../../core/page_state';

const RECENT_KEY = 'notedesk.recent_vaults';
const RECENT_MAX = 8;

export function recent_vaults(): string[] {
  try {
    const saved: unknown = JSON.parse(page_store.getItem(RECENT_KEY) ?? '[]');
    return Array.isArray(saved) ? saved.filter((v): v is string => typeof v === 'string') : [];
  } catch {
    return [];
  }
}

export function remember_vault(dir: string): void {
  const list = [dir, ...recent_vaults().filter((v) => v !== dir)].slice(0, RECENT_MAX);
  page_store.setItem(RECENT_KEY, JSON.stringify(list));
}

// Lets the user browse to a folder; resolves with its absolute path, or null when cancelled.
// A folder that does not exist yet is returned only after the user agreed to create it.
export function browse_for_vault(current: string): Promise<string | null> {
  return new Promise((resolve) => {
    let answer: string | null = null;
    let hidden = false;
    let shown: FolderListing | null = null;
    const m = open_modal(t('choose_vault'), {
      wide: true,
      cls: 'vault-chooser',
    });
    const input = h('input.input', {
      type: 'text',
      spellcheck: false,
      'aria-label': t('vault_folder'),
    });
    const crumbs = h('nav.chooser-crumbs', { 'aria-label': t('vault_folder') });
    const list = h('ul.chooser-folders', {
      role: 'listbox',
      'aria-label': t('chooser_folders'),
    });
    const note = h('p.field-hint');
    const hidden_box = h('input', { type: 'checkbox' });
    const up = button('↑ ' + t('chooser_up'), 'ghost', () => shown?.parent && void show(shown.parent));

    // Only the latest look applies, and a path typed while it was under way stays.
    let latest = 0;
    const show = async (path?: string): Promise<boolean> => {
      const seq = ++latest;
      const typed_before = input.value;
      try {
        const res = await api.folders(path, hidden);
        if (seq !== latest) return false;
        shown = res;
        if (input.value === typed_before) input.value = res.path;
        (up as HTMLButtonElement).disabled = !res.parent;
        clear(crumbs);
        const parts = res.path.split('/').filter(Boolean);
        crumbs.append(h('button.link-btn', { type: 'button', onclick: () => void show('/') }, '/'));
        parts.forEach((name, i) => {
          const target = '/' + parts.slice(0, i + 1).join('/');
          if (i) crumbs.append(h('span.chooser-sep', '/'));
          crumbs.append(h('button.link-btn', { type: 'button', onclick: () => void show(target) }, name));
        });
        clear(list);
        note.textContent = res.exists ? (res.folders.length ? '' : t('chooser_empty')) : t('chooser_missing');
        for (const f of res.folders)
          list.append(
            h(
              'li',
              h(
                'button.chooser-folder',
                {
                  type: 'button',
                  title: f.path,
                  onclick: () => void show(f.path),
                },
                '📁 ' + f.name,
              ),
            ),
          );
      } catch (e) {
        if (seq === latest) note.textContent = failure_text(e);
        return false;
      }
      return true;
    };

    const choose = async () => {
      const typed = input.value.trim();
      if (!typed) return;
      if ((!shown || shown.path !== typed) && !(await show(typed))) return;
      if (!shown) return;
      if (
        !shown.exists &&
        !(await confirm_dialog(t('chooser_create', { path: shown.path }), {
          ok: t('chooser_create_ok'),
        }))
      )
        return;
      answer = shown.path;
      m.close();
    };

    input.addEventListener('keydown', (e) => {
      if (e.key === 'Enter' && !e.isComposing) {
        e.preventDefault();
        void show(input.value.trim());
      }
    });
    hidden_box.addEventListener('change', () => {
      hidden = hidden_box.checked;
      void show(shown?.path);
    });
    const recent = recent_vaults();
    m.body.append(
      h(
        'div.chooser-bar',
        up,
        input,
        button(t('chooser_go'), 'secondary', () => void show(input.value.trim())),
      ),
      crumbs,
      h('label.chooser-hidden', hidden_box, ' ' + t('chooser_hidden')),
      list,
      note,
      ...(recent.length
        ? [
            h(
              'div.chooser-recent',
              h('h3', t('chooser_recent')),
              h(
                'ul',
                recent.map((dir) =>
                  h(
                    'li',
                    h(
                      'button.link-btn',
                      {
                        type: 'button',
                        title: dir,
                        onclick: () => void show(dir),
                      },
                      dir,
                    ),
                  ),
                ),
              ),
            ),
          ]
        : []),
    );
    m.footer.append(
      button(t('cancel'), 'secondary', m.close),
      button(t('chooser_open'), 'primary', () => void choose()),
    );
    m.closed.then(() => resolve(answer));
    void show(current || undefined);
    input.focus();
  });
}

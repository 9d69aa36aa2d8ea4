// Ctrl+P: jump to any file by typing part of its name, or an alias its front matter declares.
import { h, clear } from '../../ui/dom';
import { icon } from '../../ui/icons';
import { t } from '../../core/i18n';
import { open_modal } from '../../ui/modal';
import { state } from '../../core/store';
import { hooks } from '../../core/hooks';
import { base_name, icon_for, parent_of } from '../../lib/file_kinds';
import { api } from '../../core/api';
import { optional } from '../../core/features';

function score(name: string, path: string, q: string): number {
  const n = name.toLowerCase(),
    p = path.toLowerCase();
  if (n === q) return 0;
  if (n.startsWith(q)) return 1;
  if (n.includes(q)) return 2;
  if (p.includes(q)) return 3;
  // Letters in order, gaps allowed.
  let i = 0;
  for (const ch of p) if (ch === q[i]) i++;
  return i === q.length ? 4 : -1;
}

export function open_quick(): void {
  const m = open_modal(t('quick_open'), { cls: 'quick-modal' });
  const input = h('input.input.quick-input', {
    type: 'text',
    placeholder: t('quick_open_ph'),
    spellcheck: false,
    'aria-label': t('quick_open'),
  });
  const list = h('div.quick-list', { role: 'listbox' });
  let items: string[] = [];
  let sel = 0;
  // Aliases rank as names of their note; they arrive from the server a moment later.
  let aliases: { name: string; path: string; updated_at: string; alias: boolean }[] = [];
  void optional('aliases', () => api.aliases())
    .then((r) => {
      const at = new Map(state.files.map((f) => [f.path, f.updated_at]));
      aliases = (r?.aliases ?? []).map((a) => ({
        name: a.alias,
        path: a.path,
        updated_at: at.get(a.path) ?? '',
        alias: true,
      }));
      if (aliases.length && input.isConnected) render();
    })
    .catch(() => {});
  const render = () => {
    const q = input.value.trim().toLowerCase();
    const entries = [...state.files.map((f) => ({ ...f, alias: false })), ...(q ? aliases : [])];
    const ranked = entries
      .map((f) => ({ f, s: q ? score(f.name, f.alias ? f.name : f.path, q) : 0 }))
      .filter((x) => x.s >= 0)
      .sort(
        (a, b) => a.s - b.s || (q ? a.f.path.length - b.f.path.length : b.f.updated_at.localeCompare(a.f.updated_at)),
      )
      .slice(0, 50);
    items = ranked.map((x) => x.f.path);
    sel = Math.min(sel, Math.max(0, items.length - 1));
    clear(list);
    ranked.forEach(({ f }, i) =>
      list.append(
        h(
          'button',
          {
            type: 'button',
            class: `quick-item ${i === sel ? 'active' : ''}`,
            role: 'option',
            onclick: () => {
              m.close();
              hooks.open_file(f.path);
            },
            onmousemove: () => {
              if (sel !== i) {
                sel = i;
                mark();
              }
            },
          },
          icon(icon_for(f.alias ? f.path : f.name), 15),
          h('span.quick-name', f.name),
          h('span.quick-path', f.alias ? `→ ${base_name(f.path)}` : parent_of(f.path)),
        ),
      ),
    );
    if (!items.length) list.append(h('div.quick-empty', t('no_match')));
  };
  const mark = () => list.querySelectorAll('.quick-item').forEach((el, i) => el.classList.toggle('active', i === sel));
  input.addEventListener('input', () => {
    sel = 0;
    render();
  });
  input.addEventListener('keydown', (e) => {
    if (e.key === 'ArrowDown') {
      e.preventDefault();
      sel = Math.min(sel + 1, items.length - 1);
      mark();
      list.querySelector('.active')?.scrollIntoView({ block: 'nearest' });
    }
    if (e.key === 'ArrowUp') {
      e.preventDefault();
      sel = Math.max(sel - 1, 0);
      mark();
      list.querySelector('.active')?.scrollIntoView({ block: 'nearest' });
    }
    if (e.key === 'Enter' && items[sel]) {
      e.preventDefault();
      m.close();
      hooks.open_file(items[sel]);
    }
  });
  m.body.append(input, list);
  m.footer.remove();
  render();
  input.focus();
}

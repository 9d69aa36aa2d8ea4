// Daily notes and templates: today's note (made from the daily template when missing), the days
// before and after it, a new note from a template and a template inserted at the cursor.
import { h, clear } from '../../ui/dom';
import { icon } from '../../ui/icons';
import { t } from '../../core/i18n';
import { open_modal, prompt_dialog } from '../../ui/modal';
import { toast } from '../../ui/toast';
import { api, failure_text, ApiError } from '../../core/api';
import { settings } from '../../core/settings';
import { state, file_exists, load_files, mark_graph_stale } from '../../core/store';
import { hooks } from '../../core/hooks';
import { base_name, extension_of, join_path, kind_of, parent_of, stem_of } from '../../lib/file_kinds';
import { checked_vault_path } from '../../lib/vault_path';
import { add_days, expand_template, format_date, parse_date } from '../../lib/templates';

// The vault path of the daily note of `day` under the current settings; null when the format
// makes no usable path (".." or an empty segment).
export function daily_path(day: Date): string | null {
  const s = settings();
  const rel = checked_vault_path(format_date(day, s.daily_format));
  return rel ? join_path(s.daily_folder, `${rel}.md`) : null;
}

// The day a daily note's path names, or null when the path is no daily note.
export function day_of(path: string): Date | null {
  const s = settings();
  const prefix = s.daily_folder ? `${s.daily_folder}/` : '';
  if (!path.startsWith(prefix) || extension_of(path) !== 'md') return null;
  return parse_date(path.slice(prefix.length, -3), s.daily_format);
}

// Writes a new note where none is (never over one that appeared meanwhile), opens it and puts
// the cursor at `cursor`. An existing note is just opened.
async function create_and_open(path: string, text: string, cursor: number): Promise<void> {
  if (!(await hooks.flush())) return;
  let created = false;
  try {
    await api.save(path, text, '0');
    created = true;
  } catch (e) {
    if (!(e instanceof ApiError && e.status === 409)) {
      toast(failure_text(e), 'error');
      return;
    }
  }
  if (created) {
    mark_graph_stale();
    await load_files();
  }
  await hooks.open_file(path);
  if (created && hooks.current_path() === path) hooks.place_cursor(cursor);
}

// A template's text; null (after saying why) when it cannot be read.
async function template_text(path: string): Promise<string | null> {
  try {
    return (await api.get(path)).content;
  } catch (e) {
    toast(t('template_failed', { path, msg: failure_text(e) }), 'error');
    return null;
  }
}

// Opens the daily note of the day `offset` days from today, or, with a daily note open, from
// that note's day; makes it from the daily template (or a bare heading) when it is missing.
export async function open_daily(offset = 0): Promise<void> {
  const open = hooks.current_path();
  const from = (offset !== 0 && open ? day_of(open) : null) ?? new Date();
  const day = add_days(from, offset);
  // A day taken from a note's name starts at midnight; its template's {{time}} is now's.
  const now = new Date();
  day.setHours(now.getHours(), now.getMinutes(), now.getSeconds());
  const path = daily_path(day);
  if (!path) {
    toast(t('invalid_name'), 'error');
    return;
  }
  if (file_exists(path)) {
    await hooks.open_file(path);
    return;
  }
  const title = stem_of(base_name(path));
  const template = settings().daily_template;
  let source = `# ${title}\n\n`;
  if (template) {
    const text = await template_text(template);
    if (text === null) return;
    source = text;
  }
  const { text, cursor } = expand_template(source, { title, date: day });
  await create_and_open(path, text, cursor);
}

// The notes of the templates folder, by path.
function templates(): string[] {
  const folder = settings().templates_folder;
  const prefix = folder ? `${folder}/` : '';
  return state.files
    .filter((f) => f.path.startsWith(prefix) && kind_of(f.path) === 'markdown')
    .map((f) => f.path)
    .sort((a, b) => a.localeCompare(b));
}

// Lets the person pick a template; null when they close the list or there is none.
function choose_template(): Promise<string | null> {
  const list = templates();
  const folder = settings().templates_folder || '/';
  if (!list.length) {
    toast(t('template_none', { folder }), 'info');
    return Promise.resolve(null);
  }
  return new Promise((resolve) => {
    let chosen: string | null = null;
    const m = open_modal(t('template_choose'), { cls: 'quick-modal template-modal' });
    const input = h('input.input.quick-input', {
      type: 'text',
      placeholder: t('template_filter'),
      spellcheck: false,
      'aria-label': t('template_filter'),
    });
    const box = h('div.quick-list', { role: 'listbox' });
    let shown: string[] = [];
    let sel = 0;
    const pick = (path: string) => {
      chosen = path;
      m.close();
    };
    const render = () => {
      const q = input.value.trim().toLowerCase();
      shown = list.filter((p) => !q || p.toLowerCase().includes(q));
      sel = Math.min(sel, Math.max(0, shown.length - 1));
      clear(box);
      shown.forEach((p, i) =>
        box.append(
          h(
            'button',
            {
              type: 'button',
              class: `quick-item ${i === sel ? 'active' : ''}`,
              role: 'option',
              onclick: () => pick(p),
            },
            icon('note', 15),
            h('span.quick-name', stem_of(base_name(p))),
            h('span.quick-path', parent_of(p)),
          ),
        ),
      );
    };
    input.addEventListener('input', () => {
      sel = 0;
      render();
    });
    input.addEventListener('keydown', (e) => {
      if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
        e.preventDefault();
        sel = (sel + (e.key === 'ArrowDown' ? 1 : shown.length - 1)) % Math.max(1, shown.length);
        render();
      } else if (e.key === 'Enter' && shown[sel]) {
        e.preventDefault();
        pick(shown[sel]);
      }
    });
    m.body.append(input, box);
    render();
    input.focus();
    void m.closed.then(() => resolve(chosen));
  });
}

// Asks for a template and a name, then makes the note in the open note's folder.
export async function new_note_from_template(): Promise<void> {
  const template = await choose_template();
  if (!template) return;
  const name = await prompt_dialog(t('new_note'), {
    label: t('note_name'),
    hint: t('note_name_hint'),
    value: t('untitled'),
    ok: t('create'),
  });
  if (name === null) return;
  const rel = checked_vault_path(name);
  if (!rel) {
    toast(t('invalid_name'), 'error');
    return;
  }
  const path = join_path(parent_of(hooks.current_path() ?? ''), extension_of(rel) ? rel : `${rel}.md`);
  if (file_exists(path)) {
    toast(t('exists_already', { path }), 'error');
    return;
  }
  const source = await template_text(template);
  if (source === null) return;
  const { text, cursor } = expand_template(source, { title: stem_of(base_name(path)), date: new Date() });
  await create_and_open(path, text, cursor);
}

// Asks for a template and puts it in place of the open note's selection.
export async function insert_template(): Promise<void> {
  const doc = hooks.current_doc();
  if (!doc?.editable) return;
  const { from, to } = doc.selection();
  const template = await choose_template();
  if (!template) return;
  const source = await template_text(template);
  if (source === null || hooks.current_doc()?.path !== doc.path) return;
  const { text, cursor } = expand_template(source, { title: stem_of(doc.name), date: new Date() });
  doc.replace(from, to, text);
  hooks.place_cursor(from + cursor);
}

// Whether a note is open that a template can go into.
export function can_insert_template(): boolean {
  return !!hooks.current_doc()?.editable;
}

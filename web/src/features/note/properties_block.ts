// The note's front matter as a properties block above its text: key/value rows that edit the
// YAML in the note's text and save it as any edit does. A note whose YAML cannot be read says so
// (the server's reason once the text is saved) and offers no rows to edit.
import { h } from '../../ui/dom';
import { icon } from '../../ui/icons';
import { t } from '../../core/i18n';
import { api } from '../../core/api';
import { optional } from '../../core/features';
import { hooks } from '../../core/hooks';
import { toast } from '../../ui/toast';
import { front_matter_of, with_front_matter } from '../../lib/vault_dialect';
import { save } from './note_saving';
import './vault_dialect.css';

type Yaml = typeof import('yaml');
let yaml_lib: Promise<Yaml> | null = null;
// The YAML library loads with the first note that has front matter.
const load_yaml = () => (yaml_lib ??= import('yaml'));

// A value as the row shows it: lists joined by ", ", nested maps as JSON.
function shown(value: unknown): string {
  if (Array.isArray(value))
    return value.map((v) => (typeof v === 'object' && v ? JSON.stringify(v) : String(v))).join(', ');
  if (value === null || value === undefined) return '';
  if (value instanceof Date) return value.toISOString().slice(0, 10);
  return typeof value === 'object' ? JSON.stringify(value) : String(value);
}

// The text a row holds back as the value to write, in the kind the property had: a list stays
// a list, a number or true/false stays one when the text still reads as one.
export function typed_value(text: string, before: unknown): unknown {
  const s = text.trim();
  if (Array.isArray(before))
    return s
      ? s
          .split(',')
          .map((x) => x.trim())
          .filter(Boolean)
      : [];
  if (typeof before === 'number' && s !== '' && Number.isFinite(Number(s))) return Number(s);
  if (typeof before === 'boolean' && (s === 'true' || s === 'false')) return s === 'true';
  return s;
}

export interface PropertiesBlock {
  el: HTMLElement;
  // Shows the front matter of the note at `path` whose text is `text`.
  show(path: string, text: string): void;
  // Opens the row for a new property of that note, front matter or not, and focuses it.
  add(path: string, text: string): void;
}

export function build_properties_block(): PropertiesBlock {
  const el = h('section.properties-block', { 'data-testid': 'properties', hidden: true });
  let shown_for = '';
  // A note without front matter whose first property is being written.
  let adding = '';
  let server_error: { path: string; yaml: string; error: string | null } | null = null;
  let seq = 0;

  // The server reads the saved note: its reason for refusing the YAML is asked once the text
  // on screen is saved.
  async function ask_server(path: string, yaml: string, my: number): Promise<void> {
    if (hooks.is_dirty()) {
      window.setTimeout(() => my === seq && void ask_server(path, yaml, my), 1000);
      return;
    }
    const meta = await optional('meta', () => api.meta(path)).catch(() => null);
    if (my !== seq || !meta) return;
    server_error = { path, yaml, error: meta.frontmatter_error };
    shown_for = '';
    const d = hooks.current_doc();
    if (d?.path === path) show(path, d.text());
  }

  // Writes `change` into the open note's front matter and saves the note.
  async function edit(
    path: string,
    change: (doc: ReturnType<Yaml['parseDocument']>, lib: Yaml) => void,
  ): Promise<void> {
    const d = hooks.current_doc();
    if (!d || d.path !== path || !d.editable) return;
    const text = d.text();
    const fm = front_matter_of(text);
    const lib = await load_yaml();
    const doc = lib.parseDocument(fm?.yaml ?? '');
    if (doc.errors.length) {
      toast(t('frontmatter_fix_first'), 'error');
      return;
    }
    change(doc, lib);
    // "[a, b]" as most notes write lists, not "[ a, b ]".
    const yaml = doc.contents === null ? '' : doc.toString({ flowCollectionPadding: false });
    const next = with_front_matter(text, yaml);
    const body = fm ? text.length - fm.end : text.length;
    const old_end = text.length - body;
    const block = next.slice(0, next.length - body);
    // The editor selects what it replaced and takes the focus: the cursor goes back where it was
    // and the focus leaves, so the next key pressed cannot overwrite the front matter.
    const cursor = d.selection().from;
    d.replace(0, old_end, block);
    hooks.place_cursor(cursor >= old_end ? cursor + block.length - old_end : block.length);
    (document.activeElement as HTMLElement | null)?.blur();
    await save();
  }

  function row(path: string, key: string, value: unknown): HTMLElement {
    const input = h('input.prop-value', {
      value: shown(value),
      'aria-label': key,
      dataset: { key },
    }) as HTMLInputElement;
    const commit = () => {
      if (input.value === shown(value)) return;
      void edit(path, (doc, lib) => {
        // A list keeps the style it was written in ("[a, b]" or one item a line).
        const before = doc.get(key, true);
        const node = doc.createNode(typed_value(input.value, value));
        if (lib.isCollection(before) && lib.isCollection(node)) node.flow = before.flow;
        doc.set(key, node);
      });
    };
    input.addEventListener('change', commit);
    input.addEventListener('keydown', (e) => {
      if (e.key !== 'Enter') return;
      e.preventDefault();
      input.blur();
    });
    return h(
      'div.prop-row',
      h('span.prop-key', { title: key }, key),
      input,
      h(
        'button.icon-btn.prop-remove',
        {
          type: 'button',
          title: t('property_remove', { key }),
          'aria-label': t('property_remove', { key }),
          onclick: () => void edit(path, (doc) => doc.delete(key)),
        },
        icon('close', 13),
      ),
    );
  }

  function adder(path: string): HTMLElement {
    const key = h('input.prop-new-key', {
      placeholder: t('property_key'),
      'aria-label': t('property_key'),
    }) as HTMLInputElement;
    const value = h('input.prop-new-value', {
      placeholder: t('property_value'),
      'aria-label': t('property_value'),
    }) as HTMLInputElement;
    const add = () => {
      const k = key.value.trim();
      if (k) void edit(path, (doc) => doc.set(k, typed_value(value.value, undefined)));
    };
    for (const input of [key, value])
      input.addEventListener('keydown', (e) => {
        if (e.key !== 'Enter') return;
        e.preventDefault();
        add();
      });
    return h(
      'div.prop-row.prop-add',
      key,
      value,
      h(
        'button.icon-btn',
        { type: 'button', title: t('property_add'), 'aria-label': t('property_add'), onclick: add },
        icon('plus', 13),
      ),
    );
  }

  // While a row is being written in, the rows stay: the latest note waits until focus leaves.
  let waiting: { path: string; text: string } | null = null;
  el.addEventListener('focusout', () =>
    window.setTimeout(() => {
      if (!waiting || el.contains(document.activeElement)) return;
      const w = waiting;
      waiting = null;
      show(w.path, w.text);
    }),
  );

  function show(path: string, text: string): void {
    if (!el.hidden && el.contains(document.activeElement) && shown_for.startsWith(`${path}\n`)) {
      waiting = { path, text };
      return;
    }
    waiting = null;
    const fm = front_matter_of(text);
    if (adding !== path) adding = '';
    if (!fm && adding) {
      if (shown_for === `${path}\n`) return;
      shown_for = `${path}\n`;
      ++seq;
      el.replaceChildren(h('h3.prop-title', icon('list', 14), t('properties')), adder(path));
      el.hidden = false;
      return;
    }
    if (!fm) {
      el.hidden = true;
      shown_for = '';
      return;
    }
    const key = `${path}\n${fm.yaml}`;
    if (key === shown_for) return;
    shown_for = key;
    const my = ++seq;
    void load_yaml().then((lib) => {
      if (my !== seq) return;
      const doc = lib.parseDocument(fm.yaml);
      const local = doc.errors[0]?.message ?? null;
      const values = local ? null : (doc.toJS() as unknown);
      const server = server_error?.path === path && server_error.yaml === fm.yaml ? server_error.error : undefined;
      if (server === undefined) void ask_server(path, fm.yaml, my);
      const error = local ?? server ?? null;
      const rows: HTMLElement[] = [];
      if (!error && values && typeof values === 'object' && !Array.isArray(values))
        for (const [k, v] of Object.entries(values as Record<string, unknown>)) rows.push(row(path, k, v));
      const parts: HTMLElement[] = [h('h3.prop-title', icon('list', 14), t('properties'))];
      if (error)
        parts.push(
          h(
            'p.prop-error',
            { role: 'alert', 'data-testid': 'frontmatter-error' },
            t('frontmatter_error', { msg: error }),
          ),
        );
      else parts.push(...rows, adder(path));
      el.replaceChildren(...parts);
      el.hidden = false;
    });
  }

  function add(path: string, text: string): void {
    adding = path;
    show(path, text);
    const focus = () => (el.querySelector('.prop-new-key') as HTMLInputElement | null)?.focus();
    // Rows of existing front matter appear once the YAML library has read them.
    if (el.querySelector('.prop-new-key')) focus();
    else void load_yaml().then(() => window.setTimeout(focus));
  }

  return { el, show, add };
}

// The user's settings for writing and browsing, kept in the page's settings store and applied
// at once: editor font size and line width, default view mode, line numbers, spell check,
// attachment folder, dot-folders in the tree, daily notes and templates; and the side columns' widths.
import { page_store } from './page_state';
import { attachment_setting, checked_vault_path, DEFAULT_ATTACHMENT_FOLDER } from '../lib/vault_path';
import { date_format_setting, DEFAULT_DATE_FORMAT } from '../lib/templates';

export type DefaultMode = 'remember' | 'edit' | 'split' | 'preview';

export interface Settings {
  font_size: number; // px
  line_width: number; // px, the text column of editor and preview
  default_mode: DefaultMode;
  line_numbers: boolean;
  spell_check: boolean;
  // Where pasted and dropped files go: vault-relative, "/" the vault's top, "./x" beside the note.
  attachment_folder: string;
  show_dot_folders: boolean;
  // Daily notes: their folder ("" the vault's top), name format and template note ("" none).
  daily_folder: string;
  daily_format: string;
  daily_template: string;
  // Where "New note from template" and "Insert template" find their templates.
  templates_folder: string;
}

export const DEFAULTS: Settings = {
  font_size: 15.5,
  line_width: 820,
  default_mode: 'remember',
  line_numbers: false,
  spell_check: false,
  attachment_folder: DEFAULT_ATTACHMENT_FOLDER,
  show_dot_folders: false,
  daily_folder: 'Daily',
  daily_format: DEFAULT_DATE_FORMAT,
  daily_template: '',
  templates_folder: 'Templates',
};

export const FONT_SIZE = { min: 12, max: 24 };
export const LINE_WIDTH = { min: 560, max: 1400 };

// The store the page keeps its settings in; one place to point elsewhere.
const store: Pick<Storage, 'getItem' | 'setItem' | 'removeItem'> = page_store;

const KEYS: { [K in keyof Settings]: string } = {
  font_size: 'notedesk.font_size',
  line_width: 'notedesk.line_width',
  default_mode: 'notedesk.default_mode',
  line_numbers: 'notedesk.line_numbers',
  spell_check: 'notedesk.spell_check',
  attachment_folder: 'notedesk.attachment_folder',
  // Shared with the tree's own eye button.
  show_dot_folders: 'notedesk.show_dot',
  daily_folder: 'notedesk.daily_folder',
  daily_format: 'notedesk.daily_format',
  daily_template: 'notedesk.daily_template',
  templates_folder: 'notedesk.templates_folder',
};

// A typed folder or note path as kept: vault-relative and checked; "" (the vault's top, or no
// note) when it is empty, "/" or unusable.
const path_setting = (text: string | null, fallback: string) =>
  text === null ? fallback : (checked_vault_path(text) ?? '');

// Each setting as the store keeps it.
function stored_text<K extends keyof Settings>(k: K, v: Settings[K]): string {
  if (typeof v === 'boolean') return v ? '1' : '0';
  const text = String(v);
  if (k === 'attachment_folder') return attachment_setting(text);
  if (k === 'daily_format') return date_format_setting(text);
  if (k === 'daily_folder' || k === 'daily_template' || k === 'templates_folder') return path_setting(text, '');
  return text;
}

const clamp = (v: number, r: { min: number; max: number }, d: number) =>
  Number.isFinite(v) ? Math.min(r.max, Math.max(r.min, v)) : d;

// The current settings, read from the store; broken or missing values give the defaults.
export function settings(): Settings {
  const get = (k: keyof Settings) => store.getItem(KEYS[k]);
  const mode = get('default_mode');
  return {
    font_size: clamp(Number(get('font_size') ?? DEFAULTS.font_size), FONT_SIZE, DEFAULTS.font_size),
    line_width: clamp(Number(get('line_width') ?? DEFAULTS.line_width), LINE_WIDTH, DEFAULTS.line_width),
    default_mode: mode === 'edit' || mode === 'split' || mode === 'preview' ? mode : 'remember',
    line_numbers: get('line_numbers') === '1',
    spell_check: get('spell_check') === '1',
    attachment_folder: attachment_setting(get('attachment_folder')),
    show_dot_folders: get('show_dot_folders') === '1',
    daily_folder: path_setting(get('daily_folder'), DEFAULTS.daily_folder),
    daily_format: date_format_setting(get('daily_format')),
    daily_template: path_setting(get('daily_template'), DEFAULTS.daily_template),
    templates_folder: path_setting(get('templates_folder'), DEFAULTS.templates_folder),
  };
}

type Listener = (s: Settings) => void;
const listeners = new Set<Listener>();

// Runs `fn` after every change of the settings.
export function on_settings_change(fn: Listener): void {
  listeners.add(fn);
}

// Stores a change and applies it everywhere.
export function update_settings(change: Partial<Settings>): void {
  for (const [k, v] of Object.entries(change) as [keyof Settings, Settings[keyof Settings]][])
    store.setItem(KEYS[k], stored_text(k, v));
  apply_settings();
}

// Sets the page's CSS variables and tells the listeners.
export function apply_settings(): void {
  const s = settings();
  const root = document.documentElement.style;
  root.setProperty('--editor-font-size', `${s.font_size}px`);
  root.setProperty('--line-width', `${s.line_width}px`);
  for (const fn of listeners) fn(s);
}

export type PaneSide = 'side' | 'panel';

// A remembered column width in pixels; null when the user never dragged it.
export function pane_width(which: PaneSide): number | null {
  const n = Number(store.getItem(`notedesk.${which}_w`));
  return Number.isFinite(n) && n > 0 ? n : null;
}

export function set_pane_width(which: PaneSide, px: number | null): void {
  if (px === null) store.removeItem(`notedesk.${which}_w`);
  else store.setItem(`notedesk.${which}_w`, String(Math.round(px)));
}

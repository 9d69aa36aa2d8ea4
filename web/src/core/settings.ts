// The user's settings for writing and browsing, kept in the page's settings store and applied
// at once: editor font size and line width, default view mode, line numbers, spell check,
// attachment folder, dot-folders in the tree; and the side columns' widths.
import { page_store } from './page_state';
import { attachment_setting, DEFAULT_ATTACHMENT_FOLDER } from '../lib/vault_path';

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
}

export const DEFAULTS: Settings = {
  font_size: 15.5,
  line_width: 820,
  default_mode: 'remember',
  line_numbers: false,
  spell_check: false,
  attachment_folder: DEFAULT_ATTACHMENT_FOLDER,
  show_dot_folders: false,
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
};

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
  for (const [k, v] of Object.entries(change) as [keyof Settings, Settings[keyof Settings]][]) {
    const text = k === 'attachment_folder' ? attachment_setting(String(v)) : String(v);
    store.setItem(KEYS[k], typeof v === 'boolean' ? (v ? '1' : '0') : text);
  }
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

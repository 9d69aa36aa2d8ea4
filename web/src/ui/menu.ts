// Context and drop-down menus.
import { h } from './dom';
import { icon } from './icons';

export interface MenuItem {
  label: string;
  icon?: string;
  danger?: boolean;
  shortcut?: string;
  disabled?: boolean;
  run: () => void;
}

let open_menu: HTMLElement | null = null;

export function close_menu(): void {
  open_menu?.remove();
  open_menu = null;
}

export function show_menu(x: number, y: number, items: (MenuItem | 'sep')[]): void {
  install_closers();
  close_menu();
  const menu = h(
    'div.menu',
    { role: 'menu' },
    items.map((it) =>
      it === 'sep'
        ? h('div.menu-sep')
        : h(
            'button',
            {
              type: 'button',
              role: 'menuitem',
              class: `menu-item ${it.danger ? 'danger' : ''}`,
              disabled: it.disabled,
              onclick: () => {
                close_menu();
                it.run();
              },
            },
            it.icon ? icon(it.icon, 15) : h('span.menu-icon-gap'),
            h('span.menu-label', it.label),
            it.shortcut ? h('kbd.menu-kbd', it.shortcut) : null,
          ),
    ),
  );
  document.body.append(menu);
  const r = menu.getBoundingClientRect();
  menu.style.left = `${Math.max(4, Math.min(x, window.innerWidth - r.width - 8))}px`;
  menu.style.top = `${Math.max(4, Math.min(y, window.innerHeight - r.height - 8))}px`;
  open_menu = menu;
  (menu.querySelector('button:not([disabled])') as HTMLElement | null)?.focus();
  menu.addEventListener('keydown', (e) => {
    const buttons = Array.from(menu.querySelectorAll<HTMLButtonElement>('button:not([disabled])'));
    const i = buttons.indexOf(document.activeElement as HTMLButtonElement);
    if (e.key === 'ArrowDown') {
      e.preventDefault();
      buttons[(i + 1) % buttons.length]?.focus();
    }
    if (e.key === 'ArrowUp') {
      e.preventDefault();
      buttons[(i - 1 + buttons.length) % buttons.length]?.focus();
    }
    if (e.key === 'Escape') {
      e.preventDefault();
      close_menu();
    }
  });
}

export function menu_below(anchor: HTMLElement, items: (MenuItem | 'sep')[]): void {
  const r = anchor.getBoundingClientRect();
  show_menu(r.left, r.bottom + 4, items);
  if (open_menu) {
    const m = open_menu.getBoundingClientRect();
    if (r.right - m.width > 4 && m.left + m.width > window.innerWidth - 8)
      open_menu.style.left = `${r.right - m.width}px`;
  }
}

// Any press outside, a blur or a resize closes the open menu; installed with the first menu.
let closers_installed = false;
function install_closers(): void {
  if (closers_installed) return;
  closers_installed = true;
  document.addEventListener(
    'mousedown',
    (e) => {
      if (open_menu && !open_menu.contains(e.target as Node)) close_menu();
    },
    true,
  );
  window.addEventListener('blur', close_menu);
  window.addEventListener('resize', close_menu);
}

// Drag handles that set the widths of the left and right columns; the widths are remembered.
import { h } from '../ui/dom';
import { t } from '../core/i18n';
import { pane_width, set_pane_width, type PaneSide } from '../core/settings';

const LIMITS: Record<PaneSide, { min: number; max: number; share: number }> = {
  side: { min: 180, max: 560, share: 0.4 },
  panel: { min: 260, max: 760, share: 0.5 },
};
const VAR: Record<PaneSide, string> = { side: '--side-w', panel: '--panel-w' };

// A width that leaves the editor room in the current window.
function clamp(which: PaneSide, px: number): number {
  const l = LIMITS[which];
  return Math.round(Math.max(l.min, Math.min(px, l.max, window.innerWidth * l.share)));
}

function apply(workspace: HTMLElement, which: PaneSide): void {
  const px = pane_width(which);
  if (px === null) workspace.style.removeProperty(VAR[which]);
  else workspace.style.setProperty(VAR[which], `${clamp(which, px)}px`);
}

export function install_pane_handles(workspace: HTMLElement): void {
  for (const which of ['side', 'panel'] as PaneSide[]) {
    const handle = h('div', {
      class: `pane-handle ${which === 'side' ? 'left' : 'right'}`,
      role: 'separator',
      'aria-orientation': 'vertical',
      title: t('resize_pane'),
      dataset: { pane: which },
    });
    handle.addEventListener('pointerdown', (e) => {
      if (e.button !== 0) return;
      e.preventDefault();
      handle.setPointerCapture(e.pointerId);
      handle.classList.add('dragging');
      workspace.classList.add('resizing');
      const box = workspace.getBoundingClientRect();
      let width = 0;
      const move = (ev: PointerEvent) => {
        width = clamp(which, which === 'side' ? ev.clientX - box.left : box.right - ev.clientX);
        workspace.style.setProperty(VAR[which], `${width}px`);
      };
      const up = () => {
        handle.removeEventListener('pointermove', move);
        handle.removeEventListener('pointerup', up);
        handle.removeEventListener('pointercancel', up);
        handle.classList.remove('dragging');
        workspace.classList.remove('resizing');
        if (width) set_pane_width(which, width);
        window.dispatchEvent(new Event('resize'));
      };
      handle.addEventListener('pointermove', move);
      handle.addEventListener('pointerup', up);
      handle.addEventListener('pointercancel', up);
    });
    handle.addEventListener('dblclick', () => {
      set_pane_width(which, null);
      apply(workspace, which);
      window.dispatchEvent(new Event('resize'));
    });
    workspace.append(handle);
    apply(workspace, which);
  }
  window.addEventListener('resize', () => {
    if (!workspace.classList.contains('resizing'))
      for (const which of ['side', 'panel'] as PaneSide[]) apply(workspace, which);
  });
}

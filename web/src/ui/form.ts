// Form rows shared by the dialogs: a labelled field and a switch.
import { h } from './dom';

// A label above `input`, with an optional hint below it.
export function field(label: string, input: HTMLElement, hint?: string): HTMLElement {
  return h('label.field', h('span.field-label', label), input, hint ? h('span.field-hint', hint) : null);
}

// A switch with its label; `input` is the checkbox to read and listen to.
export function toggle(label: string, checked: boolean, hint?: string): { el: HTMLElement; input: HTMLInputElement } {
  const input = h('input', { type: 'checkbox', checked, role: 'switch' });
  return {
    input,
    el: h(
      'label.switch-row',
      h('span.switch', input, h('span.switch-track')),
      h('span.switch-text', h('span', label), hint ? h('span.field-hint', hint) : null),
    ),
  };
}

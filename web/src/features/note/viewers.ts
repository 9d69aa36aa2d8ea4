// Viewers for the files that are not edited as text: PDF, images, audio, video, office files
// (their extracted text) and a download card for anything else.
import { h, format_bytes } from '../../ui/dom';
import { icon } from '../../ui/icons';
import { t } from '../../core/i18n';
import { api, failure_text } from '../../core/api';
import { state } from '../../core/store';
import { base_name, extension_of, type FileKind } from '../../lib/file_kinds';
import { ops } from '../files';

function viewer_shell(...children: (Node | string | null)[]): HTMLElement {
  return h('div.viewer', children);
}

function meta_line(path: string): HTMLElement {
  const f = state.files.find((x) => x.path === path);
  return h(
    'div.viewer-meta',
    h('span', `${t('type_label')}: ${(extension_of(path) || '—').toUpperCase()}`),
    f ? h('span', `${t('size_label')}: ${format_bytes(f.size)}`) : null,
    f ? h('span', `${t('modified_label')}: ${f.updated_at}`) : null,
  );
}

function extracted_view(text: string): HTMLElement {
  return text.trim()
    ? h('div.extracted', { 'data-testid': 'extracted-text' }, text)
    : h('div.viewer-empty', icon('file', 32), h('p', t('no_text')));
}

// A PDF in the browser's own viewer, with a tab for its extracted text (fetched when first shown).
function pdf_viewer(path: string, url: string): HTMLElement[] {
  const frame = h('iframe.pdf-frame', { src: url, title: base_name(path), 'data-testid': 'pdf-frame' });
  const text_host = h('div.viewer-scroll');
  const tabs = h('div.viewer-tabs');
  const show = (which: 'pdf' | 'text') => {
    tabs.querySelectorAll('button').forEach((b) => b.classList.toggle('active', b.dataset.tab === which));
    frame.hidden = which !== 'pdf';
    text_host.hidden = which !== 'text';
    if (which === 'text' && !text_host.firstChild) {
      text_host.append(h('div.viewer-empty', t('loading')));
      api
        .get(path)
        .then((f) => text_host.replaceChildren(extracted_view(f.content)))
        .catch((e) => text_host.replaceChildren(h('div.viewer-empty', icon('alert', 28), h('p', failure_text(e)))));
    }
  };
  tabs.append(
    h(
      'button.tab',
      { type: 'button', dataset: { tab: 'pdf' }, onclick: () => show('pdf') },
      icon('pdf', 14),
      t('preview'),
    ),
    h(
      'button.tab',
      { type: 'button', dataset: { tab: 'text' }, onclick: () => show('text') },
      icon('list', 14),
      t('extracted_text'),
    ),
  );
  show('pdf');
  return [tabs, frame, text_host];
}

// The pane that shows a file of a kind other than text: a viewer, or the extracted text.
export function viewer_pane(path: string, kind: FileKind, extracted: string): HTMLElement {
  const host = h('div.pane.viewer-pane');
  const url = api.preview_url(path);
  switch (kind) {
    case 'pdf':
      host.append(...pdf_viewer(path, url));
      break;
    case 'image':
      host.append(
        viewer_shell(
          h('img.media-image', { src: url, alt: base_name(path), 'data-testid': 'image-view' }),
          meta_line(path),
        ),
      );
      break;
    case 'audio':
      host.append(
        viewer_shell(
          h(
            'div.media-card',
            icon('audio', 40),
            h('div.media-name', base_name(path)),
            h('audio', { src: url, controls: true, preload: 'metadata' }),
          ),
          meta_line(path),
        ),
      );
      break;
    case 'video':
      host.append(
        viewer_shell(h('video.media-video', { src: url, controls: true, preload: 'metadata' }), meta_line(path)),
      );
      break;
    case 'office':
      host.append(
        h(
          'div.viewer-scroll',
          h(
            'div.paper',
            h(
              'div.paper-head',
              icon(extension_of(path) === 'pptx' ? 'slides' : 'doc', 18),
              base_name(path),
              h('span.paper-tag', t('extracted_text')),
            ),
            extracted_view(extracted),
          ),
        ),
      );
      break;
    default:
      host.append(
        viewer_shell(
          h(
            'div.download-card',
            icon('file', 44),
            h('h3', base_name(path)),
            h('p', t('binary_file')),
            meta_line(path),
            h(
              'button.btn.btn-primary',
              { type: 'button', onclick: () => ops.download_file(path) },
              icon('download', 15),
              t('download'),
            ),
          ),
        ),
      );
  }
  return host;
}

// The card shown when a file could not be opened, with a Retry button.
export function open_failed_pane(path: string, message: string, retry: () => void): HTMLElement {
  return h(
    'div.pane.viewer-pane',
    viewer_shell(
      h(
        'div.download-card',
        icon('alert', 40),
        h('h3', base_name(path)),
        h('p.error-text', t('open_failed', { msg: message })),
        h('button.btn.btn-secondary', { type: 'button', onclick: retry }, t('retry')),
      ),
    ),
  );
}

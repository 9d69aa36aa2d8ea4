// How the app shows a file, by the extension of its name.
export type FileKind = 'markdown' | 'text' | 'pdf' | 'image' | 'audio' | 'video' | 'office' | 'other';

const TEXT = new Set(['txt', 'json', 'js', 'py', 'html', 'css', 'yaml', 'yml', 'csv']);
const IMAGE = new Set(['png', 'jpg', 'jpeg', 'gif', 'webp', 'svg', 'bmp', 'ico', 'avif']);
const AUDIO = new Set(['mp3', 'wav', 'ogg', 'oga', 'm4a', 'flac', 'aac', 'opus']);
const VIDEO = new Set(['mp4', 'webm', 'ogv', 'mov', 'm4v']);

export function extension_of(name: string): string {
  const last = name.slice(name.lastIndexOf('/') + 1);
  const bare = last.replace(/^\.+/, '');
  const dot = bare.lastIndexOf('.');
  return dot < 0 ? '' : bare.slice(dot + 1).toLowerCase();
}

export function kind_of(name: string): FileKind {
  const ext = extension_of(name);
  if (ext === 'md' || ext === 'markdown') return 'markdown';
  if (TEXT.has(ext)) return 'text';
  if (ext === 'pdf') return 'pdf';
  if (IMAGE.has(ext)) return 'image';
  if (AUDIO.has(ext)) return 'audio';
  if (VIDEO.has(ext)) return 'video';
  if (ext === 'docx' || ext === 'pptx') return 'office';
  return 'other';
}

export function icon_for(name: string): string {
  const ext = extension_of(name);
  switch (kind_of(name)) {
    case 'markdown':
      return 'note';
    case 'pdf':
      return 'pdf';
    case 'image':
      return 'image';
    case 'audio':
      return 'audio';
    case 'video':
      return 'video';
    case 'office':
      return ext === 'pptx' ? 'slides' : 'doc';
    case 'text':
      return ext === 'txt' ? 'note' : ext === 'csv' ? 'table' : 'code';
    default:
      return ext === 'zip' || ext === 'gz' || ext === '7z' ? 'archive' : 'file';
  }
}

export function base_name(path: string): string {
  return path.slice(path.lastIndexOf('/') + 1);
}

export function parent_of(path: string): string {
  const i = path.lastIndexOf('/');
  return i < 0 ? '' : path.slice(0, i);
}

export function stem_of(name: string): string {
  const ext = extension_of(name);
  return ext ? name.slice(0, name.length - ext.length - 1) : name;
}

export function join_path(folder: string, name: string): string {
  return folder ? `${folder}/${name}` : name;
}

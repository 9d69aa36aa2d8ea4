// Writes a generated vault of notes for trying the app at scale: nested folders, Chinese and
// English text, wiki links (two-way ones included), tags and a dot-folder.
// Usage: node e2e/gen_vault.mjs DIR [NOTES]   (default 10000 notes)
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const WORDS_EN =
  'project meeting garden river theory method budget travel recipe planet signal window archive lantern'.split(' ');
const WORDS_ZH = '项目 会议 花园 河流 理论 方法 预算 旅行 菜谱 星球 信号 窗户 档案 灯笼 学习 计划'.split(' ');

// A small fixed generator, so every run writes the same vault.
function rng(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

export function note_path(i) {
  const top = `area-${String(Math.floor(i / 1000)).padStart(2, '0')}`;
  const sub = `topic-${String(Math.floor(i / 100) % 10)}`;
  return `${top}/${sub}/note-${String(i).padStart(5, '0')}.md`;
}

export function generate_vault(dir, notes = 10000) {
  const rand = rng(12345);
  const pick = (list) => list[Math.floor(rand() * list.length)];
  for (let i = 0; i < notes; i++) {
    const rel = note_path(i);
    const lines = [`# note-${String(i).padStart(5, '0')} ${pick(WORDS_ZH)}`, ''];
    for (let p = 0; p < 6; p++) {
      const en = Array.from({ length: 12 }, () => pick(WORDS_EN)).join(' ');
      const zh = Array.from({ length: 10 }, () => pick(WORDS_ZH)).join('');
      lines.push(`${en}. ${zh}。`, '');
    }
    const a = Math.floor(rand() * notes);
    const b = (i + 1) % notes; // each note links to the next, which links back below
    lines.push(`See [[note-${String(a).padStart(5, '0')}]] and [[note-${String(b).padStart(5, '0')}]].`);
    if (i > 0) lines.push(`Back to [[note-${String(i - 1).padStart(5, '0')}]].`);
    lines.push('', `#${pick(WORDS_EN)} #${pick(WORDS_ZH)}`, '');
    const file = path.join(dir, rel);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, lines.join('\n'));
  }
  fs.mkdirSync(path.join(dir, '.config', 'plugins'), { recursive: true });
  fs.writeFileSync(path.join(dir, '.config', 'plugins', 'settings.json'), '{}\n');
  fs.writeFileSync(path.join(dir, 'README.md'), '# Generated vault\n\nStart at [[note-00000]].\n');
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const [dir, count] = process.argv.slice(2);
  if (!dir) {
    console.error('usage: node e2e/gen_vault.mjs DIR [NOTES]');
    process.exit(2);
  }
  generate_vault(path.resolve(dir), count ? Number(count) : 10000);
}

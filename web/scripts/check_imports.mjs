// Fails (exit 1) when a module under src/ imports against the layer rules:
//   lib/            only lib/, and no DOM globals (it must run in node)
//   core/           lib/ and core/
//   ui/             lib/, core/ and ui/
//   features/<x>/   lib/, core/, ui/, its own folder, and another feature only through its index.ts
//   app/            anything; nothing outside app/ imports app/ (the page's entry, app/boot.ts, is
//                   loaded by index.html)
// Usage: node scripts/check_imports.mjs [src folder]   (default: ./src)
import { readdirSync, readFileSync, existsSync, statSync } from 'node:fs';
import { join, relative, dirname, resolve, sep } from 'node:path';

const root = resolve(process.argv[2] ?? 'src');

function walk(dir) {
  const out = [];
  for (const name of readdirSync(dir)) {
    const p = join(dir, name);
    if (statSync(p).isDirectory()) out.push(...walk(p));
    else if (/\.(ts|mts)$/.test(name) && !name.endsWith('.d.ts')) out.push(p);
  }
  return out;
}

// The unit a file belongs to: "lib", "core", "ui", "app", "features/<x>", or null (src/ itself).
function unit_of(file) {
  const parts = relative(root, file).split(sep);
  if (parts.length < 2) return null;
  if (parts[0] === 'features') return parts.length > 2 ? `features/${parts[1]}` : null;
  return parts[0];
}

// The file an import names, as the bundler finds it; null when it names nothing under src/.
function resolve_import(from, spec) {
  const base = resolve(dirname(from), spec);
  for (const p of [base, `${base}.ts`, join(base, 'index.ts')]) {
    if (existsSync(p) && statSync(p).isFile()) return p;
  }
  return null;
}

// Comments and string bodies blanked out, so globals are looked for in code only. Template
// literals keep their ${…} parts.
function code_only(text) {
  return text
    .replace(/\/\*[\s\S]*?\*\//g, ' ')
    .replace(/(^|[^:\\])\/\/.*$/gm, '$1')
    .replace(/'(?:\\.|[^'\\\n])*'|"(?:\\.|[^"\\\n])*"/g, "''")
    .replace(/`(?:\\.|\$\{[^}]*\}|[^`\\])*`/g, (s) => s.replace(/`[^$]*|\}[^$`]*/g, ' '));
}

const DOM_GLOBALS =
  /\b(document|window|navigator|localStorage|sessionStorage|location|XMLHttpRequest|requestAnimationFrame|getComputedStyle|DOMParser|HTML\w*Element)\b/;

// Why `from` (in unit `u`) may not import `to` (in unit `v`); null when it may.
function refusal(u, v, to) {
  if (v === 'app' && u !== 'app') return 'only app/ imports app/';
  if (v === null) return u === 'app' ? null : 'only app/ imports files at the top of src/';
  const allowed = {
    lib: ['lib'],
    core: ['lib', 'core'],
    ui: ['lib', 'core', 'ui'],
  };
  if (u === 'app') return null;
  if (u in allowed) return allowed[u].includes(v) ? null : `${u}/ imports only ${allowed[u].join(', ')}`;
  if (u.startsWith('features/')) {
    if (['lib', 'core', 'ui'].includes(v) || v === u) return null;
    if (v.startsWith('features/') && relative(join(root, v), to) === 'index.ts') return null;
    return `a feature reaches ${v} only through its index.ts`;
  }
  return null;
}

const IMPORT =
  /(?:\bimport\s*(?:[\w*{}\s,]+?\s*from\s*)?|\bexport\s*[\w*{}\s,]+?\s*from\s*|\bimport\s*\(\s*|new\s+URL\s*\(\s*)(['"])(\.{1,2}\/[^'"]+)\1/g;

const problems = [];
for (const file of walk(root)) {
  const text = readFileSync(file, 'utf8');
  const u = unit_of(file);
  const line_of = (index) => text.slice(0, index).split('\n').length;
  const where = (index) => `${relative(process.cwd(), file)}:${line_of(index)}`;
  if (u === null) problems.push(`${where(0)}: files belong in lib/, core/, ui/, features/<name>/ or app/`);
  for (const m of text.matchAll(IMPORT)) {
    const to = resolve_import(file, m[2]);
    if (!to) continue; // tsc reports imports that name nothing
    if (!to.startsWith(root + sep)) {
      problems.push(`${where(m.index)}: '${m[2]}' reaches outside src/`);
      continue;
    }
    if (u === null) continue;
    const why = refusal(u, unit_of(to), to);
    if (why) problems.push(`${where(m.index)}: '${m[2]}' is not allowed here (${why})`);
  }
  if (u === 'lib') {
    const code = code_only(text);
    const m = DOM_GLOBALS.exec(code);
    if (m) problems.push(`${where(m.index)}: lib/ uses the DOM global '${m[1]}' (lib/ must run without a browser)`);
  }
}

if (problems.length) {
  console.error(`Import rules broken (${problems.length}):\n${problems.join('\n')}`);
  process.exit(1);
}

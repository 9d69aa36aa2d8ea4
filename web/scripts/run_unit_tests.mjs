// Compiles the unit tests (src/**/*.test.ts and what they import) and runs them with node's test
// runner, without a browser. Usage: node scripts/run_unit_tests.mjs [output folder]
import { execFileSync } from 'node:child_process';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { resolve } from 'node:path';

const out = resolve(process.argv[2] ?? 'unit');
const tsc = createRequire(import.meta.url).resolve('typescript/bin/tsc', { paths: [process.cwd()] });
// A failing step has said why; its exit status is ours.
const run = (args) => {
  try {
    execFileSync(process.execPath, args, { stdio: 'inherit' });
  } catch (e) {
    process.exit(e.status ?? 1);
  }
};
rmSync(out, { recursive: true, force: true });
run([tsc, '-p', 'tsconfig.unit.json', '--outDir', out]);
// The compiled files are CommonJS, whatever the package around them says.
mkdirSync(out, { recursive: true });
writeFileSync(resolve(out, 'package.json'), '{ "type": "commonjs" }\n');
run(['--test', out]);

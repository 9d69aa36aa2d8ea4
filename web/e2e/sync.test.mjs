// Encrypted sync from the page against `rclone serve webdav`: the plan before a vault's first
// sync, a deletion unticked in the plan, the status bar's state and the log.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { start_app, start_browser, temp_dir, until } from './harness.mjs';

const has_rclone = spawnSync('rclone', ['version']).status === 0;

let app;
let br;
let dav;
let dav_dir;
let dav_url;

function free_port() {
  return new Promise((resolve) => {
    const s = net.createServer();
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

before(async () => {
  if (!has_rclone) return;
  dav_dir = temp_dir('dav');
  const port = await free_port();
  // rclone keeps its configuration and cache in the temp folder.
  dav = spawn('rclone', ['serve', 'webdav', path.join(dav_dir, 'root'), '--addr', `127.0.0.1:${port}`], {
    env: { PATH: '/usr/bin:/bin', HOME: dav_dir, RCLONE_CONFIG: path.join(dav_dir, 'rclone.conf') },
    stdio: 'ignore',
  });
  fs.mkdirSync(path.join(dav_dir, 'root'), { recursive: true });
  dav_url = `http://127.0.0.1:${port}/vault`;
  await until(async () => {
    try {
      await fetch(`http://127.0.0.1:${port}/`);
      return true;
    } catch {
      return false;
    }
  });
  app = await start_app();
  br = await start_browser();
});

after(async () => {
  await br?.close();
  await app?.stop();
  dav?.kill('SIGKILL');
  if (dav_dir) fs.rmSync(dav_dir, { recursive: true, force: true });
});

const post = (page, url, body) =>
  page.evaluate(
    async ([u, b]) => {
      const r = await fetch(u, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(b),
      });
      return r.status;
    },
    [url, body],
  );

test('the plan comes before the first sync, and an unticked deletion is kept', { skip: !has_rclone }, async () => {
  app.write('甲.md', '甲\n');
  app.write('notes/b.md', 'b\n');
  const page = await br.page(app.url);
  assert.equal(
    await post(page, '/api/sync/login', { server_url: dav_url, username: '', token: '', crypt_password: 'pass 1' }),
    200,
  );
  // Runs by hand only: a change must not sync before the plan is seen.
  assert.equal(await post(page, '/api/sync/schedule', { on_change: false }), 200);

  await page.click('button[aria-label="云同步"]');
  await page.click('.modal-footer button:has-text("立即同步")');
  const plan = page.locator('.modal[aria-label="同步将进行以下操作"]');
  await plan.waitFor();
  const text = await plan.innerText();
  assert.match(text, /第一次同步/);
  assert.match(text, /甲\.md/);
  assert.match(text, /notes\/b\.md/);
  await page.click('[data-testid="sync-plan-run"]');
  await until(async () => /已同步/.test(await page.locator('[data-testid="sync-state"]').innerText()), 30000);
  // Encrypted: no plain name on the server.
  const stored = fs.readdirSync(path.join(dav_dir, 'root', 'vault'));
  assert.ok(!stored.includes('甲.md') && !stored.includes('notes'), stored.join(', '));

  // A deletion shown in the plan and unticked: the file comes back.
  fs.rmSync(path.join(app.vault, '甲.md'));
  await page.click('[data-testid="sync-preview"]');
  await plan.waitFor();
  assert.match(await plan.innerText(), /从服务器删除/);
  await plan.locator('label.check-row:has-text("甲.md") input').uncheck();
  await page.click('[data-testid="sync-plan-run"]');
  await until(() => app.exists('甲.md'), 30000);
  assert.equal(app.read('甲.md'), '甲\n');

  // The log lists both runs, newest first.
  await page.click('summary:has-text("同步记录")');
  await until(async () => (await page.locator('[data-testid="sync-log"] > ul > li').count()) === 2);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

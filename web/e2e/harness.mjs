// Starts the real program in a temp layout and a headless Chromium against it.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import http from 'node:http';
import { chromium } from 'playwright-core';
import { embeddings_answer } from './fake_embeddings.mjs';

const BIN = process.env.NOTEDESK_BIN;
const STATIC = process.env.NOTEDESK_STATIC;
const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';
export const ARTIFACTS = process.env.NOTEDESK_ARTIFACTS || path.resolve('test-artifacts');

export function temp_dir(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), `notedesk-${prefix}-`));
}

// The program finds static/ and desktop_config.json beside its own executable,
// so it runs from a copy (not a link) in a fresh folder.
export async function start_app({ config, home: shared_home } = {}) {
  if (!BIN || !STATIC) throw new Error('NOTEDESK_BIN and NOTEDESK_STATIC must be set');
  const base = temp_dir('app');
  const home = shared_home ?? temp_dir('home');
  fs.copyFileSync(BIN, path.join(base, 'notedesk'));
  fs.chmodSync(path.join(base, 'notedesk'), 0o755);
  fs.cpSync(STATIC, path.join(base, 'static'), { recursive: true });
  if (config) fs.writeFileSync(path.join(base, 'desktop_config.json'), JSON.stringify(config, null, 2));
  const vault = path.join(base, 'MyNotes');
  const env = {
    PATH: '/usr/bin:/bin',
    DESKTOP_NO_BROWSER: '1',
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, 'config'),
    NOTEDESK_CREDENTIAL_STORE: 'file',
    LANG: 'C.UTF-8',
    TZ: 'UTC',
  };
  const child = spawn(path.join(base, 'notedesk'), [], { cwd: base, env, stdio: ['ignore', 'pipe', 'pipe'] });
  let err = '';
  child.stderr.on('data', (d) => {
    err += d;
  });
  const url = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error(`no banner: ${out} ${err}`)), 20000);
    child.stdout.on('data', (d) => {
      out += d;
      // The program scans 8766–8785 and names the port it bound.
      const m = / 访问地址:\s+(http:\/\/127\.0\.0\.1:\d+)/.exec(out);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`program ended (${code}): ${out} ${err}`));
    });
  });
  return {
    url,
    base,
    vault,
    home,
    write(rel, content) {
      const p = path.join(vault, rel);
      fs.mkdirSync(path.dirname(p), { recursive: true });
      fs.writeFileSync(p, content);
    },
    read(rel) {
      return fs.readFileSync(path.join(vault, rel), 'utf8');
    },
    exists(rel) {
      return fs.existsSync(path.join(vault, rel));
    },
    async stop() {
      if (child.exitCode === null) {
        child.kill('SIGINT');
        await new Promise((r) => {
          const t = setTimeout(() => {
            child.kill('SIGKILL');
            r();
          }, 5000);
          child.on('exit', () => {
            clearTimeout(t);
            r();
          });
        });
      }
      fs.rmSync(base, { recursive: true, force: true });
      // A home lent by another instance is that instance's to remove.
      if (!shared_home) fs.rmSync(home, { recursive: true, force: true });
    },
  };
}

// The browser reads file names through the locale: under C or POSIX (a bare
// machine) a chosen file named 图.png reaches the page garbled. C.UTF-8 is
// always there on Debian.
function utf8_locale_env() {
  const current = process.env.LC_ALL || process.env.LC_CTYPE || process.env.LANG || '';
  return /utf-?8/i.test(current) ? process.env : { ...process.env, LC_ALL: 'C.UTF-8' };
}

export async function start_browser() {
  // Playwright gives the browser a fresh temp --user-data-dir of its own and removes it on close.
  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    env: utf8_locale_env(),
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
  const contexts = [];
  return {
    browser,
    // A new page on a clean page state (the server keeps it across pages and scenarios), or on
    // `state` when given, unless `keep_state` asks to see what earlier pages left.
    // The browser speaks `locale` (Chinese unless a scenario says otherwise).
    async page(url, { width = 1280, height = 850, keep_state = false, state = {}, locale = 'zh-CN' } = {}) {
      if (!keep_state) await reset_page_state(url, contexts.splice(0), state);
      const context = await browser.newContext({ viewport: { width, height }, acceptDownloads: true, locale });
      contexts.push(context);
      context.on('close', () => contexts.includes(context) && contexts.splice(contexts.indexOf(context), 1));
      // The page sends its state half a second after a change, or while unloading; a write sent
      // while closing could land in the next scenario. Closing waits until the pending one went.
      const close = context.close.bind(context);
      context.close = async (...args) => {
        await new Promise((r) => setTimeout(r, 800));
        return close(...args);
      };
      const page = await context.newPage();
      page.errors = [];
      page.on('pageerror', (e) => page.errors.push(String(e)));
      // A refused resource (the security policy) or a logged fault counts as an error; an answer
      // with an error status is part of many scenarios and is checked where it matters.
      page.on('console', (m) => {
        if (m.type() === 'error' && !/^Failed to load resource/.test(m.text()))
          page.errors.push(`console: ${m.text()}`);
      });
      page.on('dialog', (d) => {
        page.errors.push(`dialog: ${d.message()}`);
        d.dismiss();
      });
      await page.goto(url);
      // The app starts once its stored state has arrived; keys pressed before that go nowhere.
      if (url !== 'about:blank') await page.waitForSelector('.workspace', { state: 'attached' });
      return page;
    },
    async close() {
      await browser.close();
    },
  };
}

// Closes the earlier pages and empties the state. A page that is closing may still send its
// state once more (it flushes on pagehide), so the state is emptied again until it stays empty.
async function reset_page_state(url, old_contexts, state) {
  for (const c of old_contexts) await c.close().catch(() => undefined);
  const origin = new URL(url).origin;
  if (origin === 'null') return; // about:blank: the scenario goes to the app itself
  const route = `${origin}/api/desktop/page_state`;
  for (let attempt = 0; attempt < 6; attempt++) {
    const res = await fetch(route, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Origin: origin },
      body: JSON.stringify({ state }),
    }).catch(() => null);
    if (!res || res.status === 404) return; // a server without page state
    await new Promise((r) => setTimeout(r, 300));
    const now = await fetch(route)
      .then((r) => r.json())
      .catch(() => null);
    if (!now?.state || JSON.stringify(now.state) === JSON.stringify(state)) return;
  }
}

export async function shot(page, name) {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  await page.screenshot({ path: path.join(ARTIFACTS, `${name}.png`) });
}

// A chat-completions service on a free loopback port that answers from a script. `reply_for(body)`
// gives the reply's text, or {pieces, gap_ms} to stream it slowly, or {status, body} to refuse.
// A request that asks for a stream gets its reply as server-sent events (a text in pieces of a few
// characters); `streams` logs each: the pieces sent and whether the client left before the end.
// POST …/embeddings answers the deterministic vectors of fake_embeddings.mjs, unless
// `embeddings(body)` gives {status, body} to refuse, or {wait} (a promise) to answer once it settles.
export async function start_fake_ai(reply_for, { embeddings } = {}) {
  const requests = [];
  const streams = [];
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (d) => {
      body += d;
    });
    req.on('end', async () => {
      const json = JSON.parse(body || '{}');
      requests.push({ url: req.url, auth: req.headers.authorization, body: json });
      if (req.url.endsWith('/embeddings')) {
        const how = embeddings?.(json) ?? {};
        if (how.wait) await how.wait;
        const text = JSON.stringify('status' in how ? how.body : embeddings_answer(json));
        res.writeHead(how.status ?? 200, {
          'Content-Type': 'application/json',
          'Content-Length': Buffer.byteLength(text),
        });
        res.end(text);
        return;
      }
      const r = reply_for(json);
      if (r && typeof r === 'object' && 'status' in r) {
        const text = typeof r.body === 'string' ? r.body : JSON.stringify(r.body);
        res.writeHead(r.status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) });
        res.end(text);
        return;
      }
      const pieces = typeof r === 'string' ? (r.match(/[\s\S]{1,6}/gu) ?? []) : r.pieces;
      if (!json.stream) {
        const text = JSON.stringify({ choices: [{ message: { role: 'assistant', content: pieces.join('') } }] });
        res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) });
        res.end(text);
        return;
      }
      const log = { total: pieces.length, sent: 0, left_early: false };
      streams.push(log);
      res.on('close', () => {
        if (!res.writableFinished) log.left_early = true;
      });
      res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache' });
      for (const content of pieces) {
        if (log.left_early) return;
        res.write(`data: ${JSON.stringify({ choices: [{ index: 0, delta: { content } }] })}\n\n`);
        log.sent++;
        if (r.gap_ms) await new Promise((done) => setTimeout(done, r.gap_ms));
      }
      if (log.left_early) return;
      res.end('data: [DONE]\n\n');
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return {
    base_url: `http://127.0.0.1:${server.address().port}/v1`,
    requests,
    streams,
    close: () =>
      new Promise((r) => {
        server.closeAllConnections?.();
        server.close(r);
      }),
  };
}

// Whether the running program offers an endpoint yet (it answers 404 "接口不存在" otherwise).
export async function has_endpoint(url, method, route) {
  const res = await fetch(url + route, {
    method,
    headers: { 'Content-Type': 'application/json' },
    body: method === 'POST' ? '{}' : undefined,
  }).catch(() => null);
  if (!res) return false;
  if (res.status !== 404) return true;
  const body = await res.json().catch(() => ({}));
  return body.message !== '接口不存在';
}

// Waits until `check()` holds (polled), or fails after `timeout` ms.
export async function until(check, timeout = 15000) {
  const deadline = Date.now() + timeout;
  while (!(await check())) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${check}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// Opens the folders on the way to a tree row (folders start closed) and waits for the row.
// The tree may redraw meanwhile (a change on disk, a folder opened by the app itself), so a
// folder found open can be closed again: open the way and look again until the row shows.
export async function reveal(page, rel, timeout = 30000) {
  const parts = rel.split('/');
  const target = page.locator(`.tree-row[data-path="${rel}"]`);
  const deadline = Date.now() + timeout;
  for (;;) {
    for (let i = 1; i < parts.length; i++) {
      const folder = page.locator(`.tree-row[data-path="${parts.slice(0, i).join('/')}"]`);
      await folder.waitFor({ timeout: Math.max(1, deadline - Date.now()) });
      if ((await folder.getAttribute('aria-expanded')) === 'false') await folder.click();
    }
    const left = deadline - Date.now();
    if (left <= 0) return target.waitFor({ timeout: 1 });
    if (
      await target.waitFor({ timeout: Math.min(2000, left) }).then(
        () => true,
        () => false,
      )
    )
      return;
  }
}

// Opens a note from the tree and waits until it is shown.
export async function open_note(page, rel) {
  await reveal(page, rel);
  await page.click(`.tree-row[data-path="${rel}"]`);
  await page.waitForSelector(`.doc-title[title="${rel}"]`);
}

// Points the app at an AI service (the configuration is read anew by every request).
export function set_ai_service(app, base_url, extra = {}) {
  fs.writeFileSync(
    path.join(app.base, 'desktop_config.json'),
    JSON.stringify({
      ai_config: { provider: 'custom', api_key: 'sk-test-1234', base_url, model_name: 'fake', ...extra },
    }),
  );
}

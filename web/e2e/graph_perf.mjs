// Measures the full graph on generated vaults in headless Chromium (not a test): time from the
// click (Ctrl+G) to the first drawn frame, data included (on the first opening after the start and
// once more), the longest main-thread task until the layout has settled, and the time to settle. Run with NOTEDESK_BIN and NOTEDESK_STATIC set:
//   node e2e/graph_perf.mjs [--in-page] [NOTES...]      (default 1000 10000)
// --in-page takes the canvas hand-over away, so the graph is drawn on the page's own thread.
import { start_app, start_browser } from './harness.mjs';
import { generate_vault } from './gen_vault.mjs';

const in_page = process.argv.includes('--in-page');
const sizes = process.argv
  .slice(2)
  .filter((a) => a !== '--in-page')
  .map(Number);
if (!sizes.length) sizes.push(1000, 10000);

async function measure(br, notes) {
  const app = await start_app();
  try {
    generate_vault(app.vault, notes);
    const page = await br.page('about:blank');
    await page.addInitScript((page_only) => {
      if (page_only) delete HTMLCanvasElement.prototype.transferControlToOffscreen;
      window.__long = [];
      new PerformanceObserver((list) => {
        for (const e of list.getEntries()) window.__long.push({ start: e.startTime, ms: e.duration });
      }).observe({ type: 'longtask', buffered: true });
    }, in_page);
    await page.goto(app.url);
    await page.waitForSelector('.tree-row');
    await page.waitForTimeout(500);
    // The first opening after the start (the server may still build its index), then a second
    // one on the server's kept answer.
    for (const round of ['first', 'again']) {
      const opened = await page.evaluate(() => performance.now());
      await page.keyboard.press('Control+g');
      await page.waitForSelector('[data-testid="graph-canvas"][data-first-frame]', { timeout: 120000 });
      if (round === 'first')
        await page.waitForSelector('[data-testid="graph-canvas"][data-settled="1"]', { timeout: 300000 });
      else await page.waitForTimeout(3000);
      const r = await page.evaluate((since) => {
        const host = document.querySelector('[data-testid="graph-canvas"]');
        const res = performance
          .getEntriesByType('resource')
          .filter((x) => /\/api\/graph\/(data|vault)/.test(x.name) && x.startTime >= since)
          .pop();
        const long = window.__long.filter((x) => x.start >= since);
        return {
          nodes: Number(host.dataset.nodes),
          renderer: host.dataset.renderer,
          // Fetched in a worker, the request is not in the page's own timeline: the worker says.
          request_ms: res ? res.responseEnd - res.startTime : Number(host.dataset.fetchMs),
          prepare_ms: Number(host.dataset.prepareMs),
          from_click_ms: Number(host.dataset.firstFrame) - since,
          settled_ms: performance.now() - since,
          longest_ms: long.reduce((m, x) => Math.max(m, x.ms), 0),
          long_tasks: long.length,
        };
      }, opened);
      console.log(
        `${notes} notes, ${round} opening (${r.nodes} nodes drawn in the ${r.renderer}): ` +
          `first frame ${r.from_click_ms.toFixed(0)} ms after the click ` +
          `(data request ${r.request_ms.toFixed(0)} ms, preparing it ${r.prepare_ms.toFixed(0)} ms); ` +
          `longest main-thread task ${r.longest_ms.toFixed(0)} ms (${r.long_tasks} over 50 ms)` +
          (round === 'first' ? `; layout settled after ${(r.settled_ms / 1000).toFixed(1)} s` : ' (first 3 s)'),
      );
      await page.keyboard.press('Escape');
      await page.waitForSelector('.graph-view', { state: 'detached' });
      await page.waitForTimeout(500);
    }
    if (page.errors.length) console.log('page errors:', page.errors);
    await page.context().close();
  } finally {
    await app.stop();
  }
}

const br = await start_browser();
try {
  for (const n of sizes) await measure(br, n);
} finally {
  await br.close();
}

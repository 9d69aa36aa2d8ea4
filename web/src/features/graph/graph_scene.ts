// The full graph's drawing: layout steps, camera, Canvas 2D drawing and picking in one place.
// One scene draws in a worker on a transferred canvas, so neither drawing nor the compositor's
// wait for the finished picture lands on the page's thread; another, without a canvas, runs the
// layout in a second worker and sends it the positions, so drawing and answering the pointer
// never wait for layout steps. Where a canvas cannot be handed over, the drawing scene runs in
// the page on the canvas itself. It speaks only through messages either way.
import { make_layout, step_layout, NODE_STRIDE, type Layout } from './graph_layout';

// Node kinds and edge kinds as packed numbers.
export const KIND_NOTE = 0;
export const KIND_DOC = 1;
export const KIND_TAG = 2;
export const KIND_DANGLING = 3;
export const EDGE_WIKILINK = 0;

// The graph as the drawing needs it; index i stands for the same node in every array.
export interface Packed {
  labels: string[];
  kinds: Uint8Array;
  sizes: Float32Array; // radius in CSS pixels at the fitted zoom
  groups: Int32Array; // top folder of a file for the seed layout, -1 for other nodes
  edges: Uint32Array; // index pairs
  edge_kinds: Uint8Array;
}

export interface Palette {
  note: string;
  doc: string;
  tag: string;
  dangling: string;
  link: string;
  link_hi: string;
  label: string;
  label_hi: string;
  bg: string;
  dim: string;
  font: string;
}

export type ToScene =
  | { type: 'canvas'; canvas: OffscreenCanvas }
  | { type: 'data'; data: Packed; selected: number; layout_elsewhere: boolean }
  | { type: 'size'; width: number; height: number; dpr: number }
  | { type: 'palette'; palette: Palette }
  | { type: 'pan'; dx: number; dy: number }
  | { type: 'zoom'; x: number; y: number; factor: number }
  | { type: 'fit' }
  | { type: 'hover'; x: number; y: number }
  | { type: 'click'; x: number; y: number }
  | { type: 'matches'; mask: Uint8Array | null }
  | Positions
  | { type: 'focus'; node: number }
  | { type: 'stop' };

// Node positions from a layout that runs elsewhere: x and y of node i at 2i and 2i + 1.
export type Positions = { type: 'positions'; xy: Float32Array; done: boolean };

export type FromScene =
  | { type: 'frame'; at: number } // the first frame, as a wall-clock time in ms
  | { type: 'hover'; node: number } // -1: none
  | { type: 'click'; node: number }
  | { type: 'settled' }
  | Positions;

// At most this many nodes always show their labels.
const ALWAYS_LABELS = 150;
// Otherwise a label shows once its node is this wide on screen (CSS pixels of radius).
const LABEL_RADIUS = 5;
const MAX_LABELS = 300;
const MATCH_LABELS = 60;
const HIT_SLOP = 4;
const MAX_ZOOM = 80; // relative to the fitted view
const MIN_ZOOM = 0.25;
const MAX_FIT_SCALE = 30; // CSS pixels per layout unit
// A disc's radius at the fitted view is at most this share of the mean space between nodes.
const SPREAD = 0.25;
const MIN_SHRINK = 0.5;
const LINE_COVER = 1.2;
const MIN_LINE_ALPHA = 0.035;

type Ctx = OffscreenCanvasRenderingContext2D | CanvasRenderingContext2D;

export class GraphScene {
  private ctx: Ctx | null = null;
  private canvas: OffscreenCanvas | HTMLCanvasElement | null = null;
  private width = 300;
  private height = 150;
  private dpr = 1;
  private p: Palette | null = null;
  private g: Packed | null = null;
  private layout: Layout | null = null;
  private adj_start = new Uint32Array(1); // neighbours of i: adj[adj_start[i] .. adj_start[i + 1])
  private adj = new Uint32Array(0);
  private by_size = new Uint32Array(0); // node indices, largest first, for label priority
  private sx = new Float32Array(0);
  private sy = new Float32Array(0);
  private sr = new Float32Array(0);
  // Camera: the world point at the centre of the canvas and CSS pixels per world unit.
  private cx = 0;
  private cy = 0;
  private scale = 1;
  private fit_scale = 1;
  private shrink = 1; // disc size factor for crowded graphs, set with the fitted view
  private moved = false; // the user moved the camera, so layout steps no longer refit it
  private hover = -1;
  private near = new Uint8Array(0); // the hovered node's neighbours
  private selected = -1;
  private mask: Uint8Array | null = null;
  private mask_count = 0;
  private frame_pending = false;
  private drawn = false;
  private last_draw = 0;
  private draw_ms = 0;
  private timer: ReturnType<typeof setTimeout> | undefined;
  private stopped = false;
  private early: Positions | null = null;

  // `budget_ms`: how long one run of layout steps may hold the thread.
  constructor(
    private emit: (m: FromScene, transfer?: Transferable[]) => void,
    private budget_ms: number,
  ) {}

  attach(canvas: OffscreenCanvas | HTMLCanvasElement): void {
    this.canvas = canvas;
    this.ctx = canvas.getContext('2d', { alpha: false }) as Ctx | null;
    this.apply_size();
  }

  handle(m: ToScene): void {
    if (this.stopped) return;
    switch (m.type) {
      case 'canvas':
        this.attach(m.canvas);
        break;
      case 'data':
        this.set_data(m.data, m.selected, m.layout_elsewhere);
        break;
      case 'size':
        this.width = Math.max(1, m.width);
        this.height = Math.max(1, m.height);
        this.dpr = m.dpr || 1;
        this.apply_size();
        if (!this.moved) this.fit();
        break;
      case 'palette':
        this.p = m.palette;
        break;
      case 'pan':
        this.moved = true;
        this.cx -= m.dx / this.scale;
        this.cy -= m.dy / this.scale;
        break;
      case 'zoom':
        this.zoom_at(m.x, m.y, m.factor);
        break;
      case 'fit':
        this.moved = false;
        this.fit();
        break;
      case 'hover': {
        const n = this.pick(m.x, m.y);
        this.emit({ type: 'hover', node: n });
        if (n === this.hover) return;
        this.set_hover(n);
        break;
      }
      case 'click':
        this.emit({ type: 'click', node: this.pick(m.x, m.y) });
        return;
      case 'matches':
        this.mask = m.mask;
        this.mask_count = m.mask ? m.mask.reduce((s, v) => s + v, 0) : 0;
        break;
      case 'focus':
        this.focus(m.node);
        break;
      case 'positions':
        this.take_positions(m);
        return;
      case 'stop':
        this.stopped = true;
        clearTimeout(this.timer);
        return;
    }
    this.request_frame();
  }

  private apply_size(): void {
    if (!this.canvas) return;
    this.canvas.width = Math.round(this.width * this.dpr);
    this.canvas.height = Math.round(this.height * this.dpr);
  }

  // `layout_elsewhere`: the positions come as messages instead of from layout steps here.
  private set_data(g: Packed, selected: number, layout_elsewhere: boolean): void {
    this.g = g;
    this.selected = selected;
    const n = g.kinds.length;
    this.layout = make_layout(g.groups, g.sizes, g.edges);
    const degree = new Uint32Array(n + 1);
    for (let e = 0; e < g.edges.length; e++) degree[g.edges[e]]++;
    this.adj_start = new Uint32Array(n + 1);
    for (let i = 0; i < n; i++) this.adj_start[i + 1] = this.adj_start[i] + degree[i];
    this.adj = new Uint32Array(g.edges.length);
    const fill = this.adj_start.slice(0, n);
    for (let e = 0; e < g.edges.length; e += 2) {
      this.adj[fill[g.edges[e]]++] = g.edges[e + 1];
      this.adj[fill[g.edges[e + 1]]++] = g.edges[e];
    }
    this.by_size = Uint32Array.from({ length: n }, (_, i) => i).sort(
      (a, b) => g.sizes[b] - g.sizes[a] || degree[b] - degree[a],
    );
    this.near = new Uint8Array(n);
    this.sx = new Float32Array(n);
    this.sy = new Float32Array(n);
    this.sr = new Float32Array(n);
    this.fit();
    if (!layout_elsewhere) this.timer = setTimeout(() => this.run_layout(), 0);
    else if (this.early) this.take_positions(this.early);
    this.early = null;
  }

  private take_positions(m: Positions): void {
    // Positions may come before the data on another channel: they wait for it.
    if (!this.layout) {
      this.early = m;
      return;
    }
    const nodes = this.layout.nodes;
    for (let i = 0; 2 * i < m.xy.length; i++) {
      nodes[i * NODE_STRIDE] = m.xy[2 * i];
      nodes[i * NODE_STRIDE + 1] = m.xy[2 * i + 1];
    }
    if (!this.moved) this.fit();
    if (m.done || performance.now() - this.last_draw >= Math.max(40, this.draw_ms * 2)) this.request_frame();
    if (m.done) this.emit({ type: 'settled' });
  }

  // Layout steps in slices, redrawing between them no more often than drawing allows.
  private run_layout(): void {
    this.timer = undefined;
    if (!this.layout || this.stopped) return;
    const done = step_layout(this.layout, this.budget_ms);
    if (!this.canvas) {
      // No canvas here: the positions go to the scene that draws.
      const n = this.layout.nodes.length / NODE_STRIDE;
      const xy = new Float32Array(2 * n);
      for (let i = 0; i < n; i++) {
        xy[2 * i] = this.layout.nodes[i * NODE_STRIDE];
        xy[2 * i + 1] = this.layout.nodes[i * NODE_STRIDE + 1];
      }
      this.emit({ type: 'positions', xy, done }, [xy.buffer]);
      if (!done) this.timer = setTimeout(() => this.run_layout(), 0);
      return;
    }
    if (!this.moved) this.fit();
    const now = performance.now();
    if (done || now - this.last_draw >= Math.max(40, this.draw_ms * 2)) this.request_frame();
    if (done) {
      this.layout.left = 0;
      this.emit({ type: 'settled' });
    } else this.timer = setTimeout(() => this.run_layout(), 0);
  }

  private request_frame(): void {
    if (this.frame_pending || !this.ctx) return;
    this.frame_pending = true;
    const raf = (globalThis as { requestAnimationFrame?: (cb: () => void) => number }).requestAnimationFrame;
    const go = () => {
      this.frame_pending = false;
      if (!this.stopped) this.draw();
    };
    if (raf) raf.call(globalThis, go);
    else setTimeout(go, 16);
  }

  private x(i: number): number {
    return this.layout!.nodes[i * NODE_STRIDE];
  }
  private y(i: number): number {
    return this.layout!.nodes[i * NODE_STRIDE + 1];
  }

  private fit(): void {
    if (!this.g || !this.layout) return;
    const n = this.g.kinds.length;
    let x0 = Infinity;
    let y0 = Infinity;
    let x1 = -Infinity;
    let y1 = -Infinity;
    for (let i = 0; i < n; i++) {
      const x = this.x(i);
      const y = this.y(i);
      if (x < x0) x0 = x;
      if (x > x1) x1 = x;
      if (y < y0) y0 = y;
      if (y > y1) y1 = y;
    }
    // Small graphs keep a wider margin, so a few nodes do not stretch to the edges.
    const pad = Math.max(40, n < 20 ? Math.min(this.width, this.height) * 0.2 : 0);
    const w = Math.max(x1 - x0, 1e-3);
    const h = Math.max(y1 - y0, 1e-3);
    this.cx = (x0 + x1) / 2;
    this.cy = (y0 + y1) / 2;
    // A lone node or a few in a row have no extent to fit to.
    const s = Math.min((this.width - 2 * pad) / w, (this.height - 2 * pad) / h, MAX_FIT_SCALE);
    this.scale = this.fit_scale = Math.max(s, 1e-6);
    // Crowded overviews draw smaller discs, so the picture does not close up into one patch.
    let mean = 0;
    for (let i = 0; i < n; i++) mean += this.g.sizes[i];
    mean /= n;
    const spacing = Math.sqrt((w * this.scale * h * this.scale) / n);
    this.shrink = Math.min(1, Math.max(MIN_SHRINK, (SPREAD * spacing) / mean));
  }

  private zoom_at(px: number, py: number, factor: number): void {
    this.moved = true;
    const wx = (px - this.width / 2) / this.scale + this.cx;
    const wy = (py - this.height / 2) / this.scale + this.cy;
    const rel = Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, (this.scale * factor) / this.fit_scale));
    this.scale = rel * this.fit_scale;
    this.cx = wx - (px - this.width / 2) / this.scale;
    this.cy = wy - (py - this.height / 2) / this.scale;
  }

  private focus(i: number): void {
    if (!this.g || i < 0 || i >= this.g.kinds.length) return;
    this.moved = true;
    this.selected = i;
    this.cx = this.x(i);
    this.cy = this.y(i);
    this.scale = Math.max(this.scale, this.fit_scale * 8);
  }

  private set_hover(n: number): void {
    this.near.fill(0);
    this.hover = n;
    if (n >= 0) for (let k = this.adj_start[n]; k < this.adj_start[n + 1]; k++) this.near[this.adj[k]] = 1;
  }

  // Radius on screen: nodes grow with the square root of the zoom, so a zoomed view spreads
  // them apart faster than it swells them.
  private radius_scale(): number {
    return Math.sqrt(this.scale / this.fit_scale) * this.shrink;
  }

  // The node under a point (CSS pixels), or -1; the nearest wins where discs overlap.
  private pick(px: number, py: number): number {
    if (!this.g || !this.layout) return -1;
    const n = this.g.kinds.length;
    const k = this.radius_scale();
    let best = -1;
    let best_d = Infinity;
    for (let i = 0; i < n; i++) {
      const dx = (this.x(i) - this.cx) * this.scale + this.width / 2 - px;
      const dy = (this.y(i) - this.cy) * this.scale + this.height / 2 - py;
      const d = dx * dx + dy * dy;
      const r = Math.max(this.g.sizes[i] * k, 2) + HIT_SLOP;
      if (d <= r * r && d < best_d) {
        best = i;
        best_d = d;
      }
    }
    return best;
  }

  private color(kind: number): string {
    const p = this.p!;
    return kind === KIND_TAG ? p.tag : kind === KIND_DANGLING ? p.dangling : kind === KIND_DOC ? p.doc : p.note;
  }

  // Whether node i keeps its colour under the hover or the search.
  private lit(i: number): boolean {
    if (this.hover >= 0) return i === this.hover || this.near[i] === 1;
    if (this.mask) return this.mask[i] === 1;
    return true;
  }

  private draw(): void {
    const ctx = this.ctx;
    const g = this.g;
    const p = this.p;
    if (!ctx || !p) return;
    const started = performance.now();
    const w = this.width;
    const h = this.height;
    ctx.setTransform(this.dpr, 0, 0, this.dpr, 0, 0);
    ctx.fillStyle = p.bg;
    ctx.fillRect(0, 0, w, h);
    if (g && this.layout) {
      const n = g.kinds.length;
      const k = this.radius_scale();
      const { sx, sy, sr } = this;
      for (let i = 0; i < n; i++) {
        sx[i] = (this.x(i) - this.cx) * this.scale + w / 2;
        sy[i] = (this.y(i) - this.cy) * this.scale + h / 2;
        sr[i] = Math.max(g.sizes[i] * k, 1);
      }
      this.draw_edges(ctx, g, p);
      this.draw_nodes(ctx, g, p);
      this.draw_labels(ctx, g, p);
    }
    this.draw_ms = performance.now() - started;
    this.last_draw = performance.now();
    if (!this.drawn && g) {
      this.drawn = true;
      this.emit({ type: 'frame', at: performance.timeOrigin + performance.now() });
    }
  }

  private draw_edges(ctx: Ctx, g: Packed, p: Palette): void {
    const { sx, sy } = this;
    const w = this.width;
    const h = this.height;
    const e = g.edges;
    const focus = this.hover;
    const faded = focus >= 0 || this.mask !== null;
    // Both ends beyond the same side of the canvas: the line cannot cross it.
    const off = (a: number, b: number) =>
      (sx[a] < 0 && sx[b] < 0) || (sx[a] > w && sx[b] > w) || (sy[a] < 0 && sy[b] < 0) || (sy[a] > h && sy[b] > h);
    // Thousands of overlapping lines would fill the picture: the more line there is per pixel
    // of canvas, the fainter each one, so the nodes stay visible.
    let ink = 0;
    for (let j = 0; j < e.length; j += 2) {
      const a = e[j];
      const b = e[j + 1];
      if (off(a, b)) continue;
      const len = Math.abs(sx[b] - sx[a]) + Math.abs(sy[b] - sy[a]);
      ink += g.edge_kinds[j / 2] === EDGE_WIKILINK ? len : len * 0.6;
    }
    // Zoomed in, the few lines on screen are the point of looking, so they stay clearer.
    const floor = MIN_LINE_ALPHA * Math.sqrt(this.scale / this.fit_scale);
    ctx.globalAlpha = Math.min(1, Math.max(floor, LINE_COVER / (ink / (w * h))));
    // Two passes: links between notes at full width, tag and unresolved links thinner.
    for (const pass of [0, 1]) {
      ctx.beginPath();
      for (let j = 0; j < e.length; j += 2) {
        if ((g.edge_kinds[j / 2] === EDGE_WIKILINK) !== (pass === 0)) continue;
        const a = e[j];
        const b = e[j + 1];
        if (a === focus || b === focus || off(a, b)) continue;
        ctx.moveTo(sx[a], sy[a]);
        ctx.lineTo(sx[b], sy[b]);
      }
      ctx.strokeStyle = faded ? p.dim : p.link;
      ctx.lineWidth = pass === 0 ? 1 : 0.6;
      ctx.stroke();
    }
    ctx.globalAlpha = 1;
    if (focus >= 0) {
      ctx.beginPath();
      for (let k = this.adj_start[focus]; k < this.adj_start[focus + 1]; k++) {
        ctx.moveTo(sx[focus], sy[focus]);
        ctx.lineTo(sx[this.adj[k]], sy[this.adj[k]]);
      }
      ctx.strokeStyle = p.link_hi;
      ctx.lineWidth = 1.5;
      ctx.stroke();
    }
  }

  private draw_nodes(ctx: Ctx, g: Packed, p: Palette): void {
    const { sx, sy, sr } = this;
    const n = g.kinds.length;
    const w = this.width;
    const h = this.height;
    // One path per colour: the dimmed nodes first, then each kind.
    for (let bucket = -1; bucket <= KIND_DANGLING; bucket++) {
      ctx.beginPath();
      let any = false;
      for (let i = 0; i < n; i++) {
        const lit = this.lit(i);
        if (bucket === -1 ? lit : !lit || g.kinds[i] !== bucket) continue;
        const x = sx[i];
        const y = sy[i];
        const r = sr[i] + (lit && this.mask && this.hover < 0 ? 1.5 : 0);
        if (x < -r || y < -r || x > w + r || y > h + r) continue;
        any = true;
        // Tiny on screen: a square rasterises far faster than a disc and looks the same.
        if (r < 1.2) ctx.rect(x - r, y - r, 2 * r, 2 * r);
        else {
          ctx.moveTo(x + r, y);
          ctx.arc(x, y, r, 0, 2 * Math.PI);
        }
      }
      if (!any) continue;
      ctx.fillStyle = bucket === -1 ? p.dim : this.color(bucket);
      ctx.fill();
    }
    for (const i of [this.selected, this.hover]) {
      if (i < 0) continue;
      ctx.beginPath();
      ctx.arc(sx[i], sy[i], sr[i] + 3, 0, 2 * Math.PI);
      ctx.lineWidth = 2;
      ctx.strokeStyle = p.link_hi;
      ctx.stroke();
    }
  }

  // Labels for nodes large enough on screen, the biggest first, none over another; the hovered
  // node, its neighbours, the open note and a few search hits always show theirs.
  private draw_labels(ctx: Ctx, g: Packed, p: Palette): void {
    const { sx, sy, sr } = this;
    const n = g.kinds.length;
    const w = this.width;
    const h = this.height;
    const size = 12;
    const taken: number[] = []; // boxes already labelled: x0, y0, x1, y1
    const free = (x0: number, y0: number, x1: number, y1: number) => {
      for (let k = 0; k < taken.length; k += 4)
        if (x0 < taken[k + 2] && x1 > taken[k] && y0 < taken[k + 3] && y1 > taken[k + 1]) return false;
      return true;
    };
    const label = (i: number, strong: boolean) => {
      const text = g.labels[i];
      if (!text) return;
      ctx.font = `${strong ? 600 : 400} ${size}px ${p.font}`;
      const tw = ctx.measureText(text).width;
      const x = sx[i] + sr[i] + 4;
      const y = sy[i] - size / 2 - 2;
      if (x > w || x + tw < 0 || y > h || y + size + 4 < 0) return;
      if (!strong && !free(x, y, x + tw + 4, y + size + 4)) return;
      taken.push(x, y, x + tw + 4, y + size + 4);
      if (strong) {
        ctx.fillStyle = p.bg;
        ctx.fillRect(x - 2, y, tw + 6, size + 4);
      } else ctx.strokeText(text, x, y + size); // a rim of background keeps it readable over lines
      ctx.fillStyle = strong ? p.label_hi : p.label;
      ctx.fillText(text, x, y + size);
    };
    ctx.textBaseline = 'alphabetic';
    ctx.strokeStyle = p.bg;
    ctx.lineWidth = 3;
    ctx.lineJoin = 'round';
    const strong: number[] = [];
    if (this.selected >= 0) strong.push(this.selected);
    if (this.hover >= 0) strong.push(this.hover);
    for (const i of strong) label(i, true);
    const always = n <= ALWAYS_LABELS;
    // Shrunk discs still earn their labels at the zoom where full-size ones would.
    const label_r = LABEL_RADIUS * this.shrink;
    let shown = 0;
    for (let k = 0; k < n && shown < MAX_LABELS; k++) {
      const i = this.by_size[k];
      if (i === this.selected || i === this.hover) continue;
      let want: boolean;
      if (this.hover >= 0) want = this.near[i] === 1;
      else if (this.mask) want = this.mask[i] === 1 && (this.mask_count <= MATCH_LABELS || sr[i] >= label_r);
      else want = always || sr[i] >= label_r;
      if (!want) continue;
      const before = taken.length;
      label(i, false);
      if (taken.length > before) shown++;
    }
  }
}

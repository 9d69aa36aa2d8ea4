// The open tabs as data: order, pinning, the active tab, the closed ones to reopen, and their
// saved form. No DOM: the strip and the note sessions follow what this says.

export interface Tab {
  id: number;
  path: string;
  pinned: boolean;
}

// What the page state keeps: the tabs in order and which one shows.
export interface SavedTabs {
  tabs: { path: string; pinned: boolean }[];
  active: number; // index into tabs, -1 for none
}

// How many closed tabs Ctrl+Shift+T can bring back.
const CLOSED_KEPT = 20;

export class TabModel {
  tabs: Tab[] = [];
  active: number | null = null; // id of the shown tab
  private closed: { path: string; pinned: boolean; index: number }[] = [];
  private next_id = 1;

  get(id: number | null): Tab | undefined {
    return id === null ? undefined : this.tabs.find((t) => t.id === id);
  }

  current(): Tab | undefined {
    return this.get(this.active);
  }

  find(path: string): Tab | undefined {
    return this.tabs.find((t) => t.path === path);
  }

  // Shows `path`: its tab when one has it; else a new tab after the active one when `new_tab`,
  // when no tab shows, or when the active tab is pinned (a pinned tab keeps its note); else the
  // active tab takes the note. Answers the tab that shows it.
  open(path: string, new_tab = false): Tab {
    const have = this.find(path);
    if (have) {
      this.active = have.id;
      return have;
    }
    const cur = this.current();
    if (cur && !cur.pinned && !new_tab) {
      cur.path = path;
      return cur;
    }
    const tab: Tab = { id: this.next_id++, path, pinned: false };
    const at = cur ? this.tabs.indexOf(cur) + 1 : this.tabs.length;
    this.tabs.splice(Math.max(at, this.pinned_count()), 0, tab);
    this.active = tab.id;
    return tab;
  }

  // A tab for `path` (the one that has it, else a new one after the active tab), not made active.
  add(path: string): Tab {
    const have = this.find(path);
    if (have) return have;
    const active = this.active;
    const tab = this.open(path, true);
    this.active = active;
    return tab;
  }

  // Closes a tab; when it was the active one, its right neighbour (else the left) becomes active.
  // Answers the new active tab, or undefined when none is left.
  close(id: number): Tab | undefined {
    const at = this.tabs.findIndex((t) => t.id === id);
    if (at < 0) return this.current();
    const [gone] = this.tabs.splice(at, 1);
    this.closed.push({ path: gone.path, pinned: gone.pinned, index: at });
    if (this.closed.length > CLOSED_KEPT) this.closed.shift();
    if (this.active === id) this.active = (this.tabs[at] ?? this.tabs[at - 1])?.id ?? null;
    return this.current();
  }

  // Brings back the last closed tab whose note is still open-able (`exists`), at its place, active.
  reopen(exists: (path: string) => boolean = () => true): Tab | undefined {
    while (this.closed.length) {
      const c = this.closed.pop()!;
      if (!exists(c.path)) continue;
      const have = this.find(c.path);
      if (have) {
        this.active = have.id;
        return have;
      }
      const tab: Tab = { id: this.next_id++, path: c.path, pinned: c.pinned };
      const pinned = this.pinned_count();
      const at = c.pinned ? Math.min(c.index, pinned) : Math.min(Math.max(c.index, pinned), this.tabs.length);
      this.tabs.splice(at, 0, tab);
      this.active = tab.id;
      return tab;
    }
    return undefined;
  }

  // Whether reopen would bring a tab back.
  can_reopen(exists: (path: string) => boolean = () => true): boolean {
    return this.closed.some((c) => exists(c.path));
  }

  // Moves a tab to position `to` (of the list without it); pinned tabs stay ahead of the others.
  move(id: number, to: number): void {
    const at = this.tabs.findIndex((t) => t.id === id);
    if (at < 0) return;
    const [tab] = this.tabs.splice(at, 1);
    const pinned = this.pinned_count();
    const lo = tab.pinned ? 0 : pinned;
    const hi = tab.pinned ? pinned : this.tabs.length;
    this.tabs.splice(Math.min(Math.max(to, lo), hi), 0, tab);
  }

  // Pins (to the end of the pinned tabs) or unpins (to the start of the others).
  set_pinned(id: number, pinned: boolean): void {
    const tab = this.get(id);
    if (!tab || tab.pinned === pinned) return;
    this.tabs.splice(this.tabs.indexOf(tab), 1);
    tab.pinned = pinned;
    this.tabs.splice(this.pinned_count(), 0, tab);
  }

  // The tab `delta` places from the active one, going round.
  step(delta: number): Tab | undefined {
    if (!this.tabs.length) return undefined;
    const cur = this.current();
    const at = cur ? this.tabs.indexOf(cur) : 0;
    const n = this.tabs.length;
    const tab = this.tabs[(((at + delta) % n) + n) % n];
    this.active = tab.id;
    return tab;
  }

  // A file or folder moved: tabs (and closed tabs) showing it or something below it follow.
  moved(old_path: string, new_path: string): void {
    const follow = (p: string) =>
      p === old_path ? new_path : p.startsWith(`${old_path}/`) ? new_path + p.slice(old_path.length) : p;
    for (const t of this.tabs) t.path = follow(t.path);
    for (const c of this.closed) c.path = follow(c.path);
  }

  // Tabs that show `path` (or, for a folder, anything below it).
  showing(path: string, is_folder: boolean): Tab[] {
    return this.tabs.filter((t) => t.path === path || (is_folder && t.path.startsWith(`${path}/`)));
  }

  save(): SavedTabs {
    const cur = this.current();
    return {
      tabs: this.tabs.map((t) => ({ path: t.path, pinned: t.pinned })),
      active: cur ? this.tabs.indexOf(cur) : -1,
    };
  }

  // Takes the saved tabs, keeping only well-formed entries whose note `exists`, once each.
  restore(saved: unknown, exists: (path: string) => boolean): void {
    this.tabs = [];
    this.active = null;
    const s = saved as Partial<SavedTabs> | null;
    if (!s || !Array.isArray(s.tabs)) return;
    let active_path: string | null = null;
    s.tabs.forEach((e, i) => {
      if (!e || typeof e.path !== 'string' || !exists(e.path) || this.find(e.path)) return;
      this.tabs.push({ id: this.next_id++, path: e.path, pinned: e.pinned === true });
      if (i === s.active) active_path = e.path;
    });
    // Pinned tabs first, as the strip always has them.
    this.tabs.sort((a, b) => Number(b.pinned) - Number(a.pinned));
    const active = active_path !== null ? this.find(active_path) : this.tabs[0];
    this.active = active?.id ?? null;
  }

  private pinned_count(): number {
    return this.tabs.filter((t) => t.pinned).length;
  }
}

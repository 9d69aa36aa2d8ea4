import { test } from 'node:test';
import assert from 'node:assert/strict';
import { TabModel } from './tab_model';

// The strip as text: pinned tabs marked with ^, the active one in brackets.
const strip = (m: TabModel) =>
  m.tabs
    .map((t) => `${t.id === m.active ? '[' : ''}${t.pinned ? '^' : ''}${t.path}${t.id === m.active ? ']' : ''}`)
    .join(' ');

function model(...paths: string[]): TabModel {
  const m = new TabModel();
  for (const p of paths) m.open(p, true);
  return m;
}

test('opening: an open note is reused, a plain open replaces the active tab unless pinned', () => {
  const m = model('a', 'b', 'c');
  assert.equal(strip(m), 'a b [c]');
  m.active = m.find('a')!.id;
  m.open('d');
  assert.equal(strip(m), '[d] b c');
  m.open('c');
  assert.equal(strip(m), 'd b [c]');
  m.set_pinned(m.active!, true);
  assert.equal(strip(m), '[^c] d b');
  // A pinned tab keeps its note: the next one lands after the pinned tabs.
  m.open('e');
  assert.equal(strip(m), '^c [e] d b');
  m.open('f', true);
  assert.equal(strip(m), '^c e [f] d b');
  // A tab beside the shown one: made, or found, without being shown.
  assert.equal(m.add('g').path, 'g');
  assert.equal(m.add('e').path, 'e');
  assert.equal(strip(m), '^c e [f] g d b');
});

test('closing picks the right neighbour, else the left; reopening restores place and pin', () => {
  const m = model('a', 'b', 'c');
  m.set_pinned(m.find('a')!.id, true);
  m.active = m.find('b')!.id;
  assert.equal(m.close(m.active)!.path, 'c');
  assert.equal(m.close(m.active!)!.path, 'a');
  m.close(m.find('a')!.id);
  assert.equal(strip(m), '');
  assert.equal(m.active, null);
  // Last closed first; a note that is gone since is skipped.
  m.reopen();
  assert.equal(strip(m), '[^a]');
  m.reopen((p) => p !== 'c');
  assert.equal(strip(m), '^a [b]');
  assert.equal(m.reopen(), undefined);
});

test('moving keeps pinned tabs ahead; stepping goes round both ways', () => {
  const m = model('a', 'b', 'c', 'd');
  m.set_pinned(m.find('a')!.id, true);
  m.move(m.find('d')!.id, 0);
  assert.equal(strip(m), '^a [d] b c');
  m.move(m.find('a')!.id, 3);
  assert.equal(strip(m), '^a [d] b c');
  m.move(m.find('d')!.id, 9);
  assert.equal(strip(m), '^a b c [d]');
  assert.equal(m.step(1)!.path, 'a');
  assert.equal(m.step(-1)!.path, 'd');
  assert.equal(m.step(-2)!.path, 'b');
});

test('renames follow into tabs and closed tabs; a deleted folder names its tabs', () => {
  const m = model('x/a', 'x/b', 'xy/c');
  m.close(m.find('x/b')!.id);
  m.moved('x', 'z');
  assert.equal(strip(m), 'z/a [xy/c]');
  assert.deepEqual(
    m.showing('z', true).map((t) => t.path),
    ['z/a'],
  );
  assert.equal(m.reopen()!.path, 'z/b');
});

test('the saved form round-trips and a damaged one restores what it can', () => {
  const m = model('a', 'b', 'c');
  m.set_pinned(m.find('c')!.id, true);
  m.active = m.find('b')!.id;
  const again = new TabModel();
  again.restore(JSON.parse(JSON.stringify(m.save())), () => true);
  assert.equal(strip(again), '^c a [b]');
  const cases: [unknown, string][] = [
    [null, ''],
    [{ tabs: 'x' }, ''],
    [{ tabs: [{ path: 'a' }, { path: 7 }, null, { path: 'a' }, { path: 'gone' }, { path: 'b' }], active: 5 }, 'a [b]'],
    // The active one is gone: the first shows.
    [{ tabs: [{ path: 'a' }, { path: 'gone' }], active: 1 }, '[a]'],
  ];
  for (const [saved, want] of cases) {
    const r = new TabModel();
    r.restore(saved, (p) => p !== 'gone');
    assert.equal(strip(r), want, JSON.stringify(saved));
  }
});

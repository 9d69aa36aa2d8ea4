import { test } from 'node:test';
import assert from 'node:assert/strict';
import { TAG_BEFORE, tags_of, wikilink_targets } from './note_syntax';

test('tags start a text or follow white space and end at punctuation', () => {
  const cases: [string, string[]][] = [
    ['#a b #c', ['a', 'c']],
    ['x#a (#b) [#c]', []],
    ['#项目，其余 #计划。', ['项目', '计划']],
    ['\u3000#wide\u00a0#nbsp', ['wide', 'nbsp']],
    // U+200B is not white space in the vault's set.
    ['\u200b#no', []],
    ["#a*b #c'd #e|f #g#h", ['a', 'c', 'e', 'g']],
    ['#dup #dup #x/y', ['dup', 'x/y']],
    ['# heading', []],
  ];
  for (const [text, tags] of cases) assert.deepEqual(tags_of(text), tags, text);
});

test('completion offers a tag only where the text would become one', () => {
  const cases: [string, boolean][] = [
    ['#ta', true],
    ['text #ta', true],
    ['text\u3000#ta', true],
    ['text(#ta', false],
    ['a#ta', false],
    ['#', false],
    ['#ta】', false],
  ];
  for (const [before, offered] of cases) assert.equal(TAG_BEFORE.test(before), offered, before);
});

test('wiki-link targets drop the alias and the heading, once each', () => {
  assert.deepEqual(wikilink_targets('[[A|shown]] [[ B#Part ]] [[A]] [[]] [[#only]]'), ['A', 'B']);
  assert.deepEqual(wikilink_targets('[[broken\nlink]]'), []);
});

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { attachment_dir, attachment_setting, checked_vault_path, loose_vault_path } from './vault_path';

test('typed paths are made vault-relative; checked ones refuse escapes and empty segments', () => {
  const cases: [string, string, string | null][] = [
    // text, loose, checked
    ['  notes/a.md ', 'notes/a.md', 'notes/a.md'],
    ['\\\\notes\\a.md', 'notes/a.md', 'notes/a.md'],
    ['/notes//sub/', 'notes//sub/', 'notes/sub'],
    ['a/../b', 'a/../b', null],
    ['./a', './a', null],
    ['a/ /b', 'a/ /b', null],
    ['///', '', null],
  ];
  for (const [text, loose, checked] of cases) {
    assert.equal(loose_vault_path(text), loose, text);
    assert.equal(checked_vault_path(text), checked, text);
  }
  assert.equal(loose_vault_path(undefined), '');
});

test('the attachment folder: "/" is the vault top, "./" the note\'s folder, never outside the vault', () => {
  const cases: [string, string, string][] = [
    // setting, note, folder
    ['attachments', 'a/b/n.md', 'attachments'],
    ['/', 'a/b/n.md', ''],
    ['/media/', 'a/n.md', 'media'],
    ['./', 'a/b/n.md', 'a/b'],
    ['./img', 'a/b/n.md', 'a/b/img'],
    ['./img', 'n.md', 'img'],
    ['.\\img', 'a/n.md', 'a/img'],
    ['../../x', 'a/n.md', 'x'],
    ['./../..', 'a/n.md', 'a'],
  ];
  for (const [setting, note, folder] of cases) assert.equal(attachment_dir(setting, note), folder, setting);
});

test('the attachment setting is kept trimmed and never empty', () => {
  assert.equal(attachment_setting(null), 'attachments');
  assert.equal(attachment_setting('   '), '/');
  assert.equal(attachment_setting(' /'), '/');
  assert.equal(attachment_setting(' ./img '), './img');
});

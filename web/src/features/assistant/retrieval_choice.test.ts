import { test } from 'node:test';
import assert from 'node:assert/strict';
import { retrieval_change } from './retrieval_choice';
import type { RetrievalSettings } from '../../core/api';

test('a first embedding model brings "both" unless a retrieval was picked', () => {
  const off: RetrievalSettings = { ai_embedding_model: '', ai_retrieval: 'bm25' };
  const on: RetrievalSettings = { ai_embedding_model: 'embed-a', ai_retrieval: 'both' };
  const cases: [string, RetrievalSettings, string, RetrievalSettings['ai_retrieval'] | null, object | null][] = [
    ['first model', off, ' embed-a ', null, { ai_embedding_model: 'embed-a', ai_retrieval: 'both' }],
    ['first model, words picked now', off, 'embed-a', 'bm25', { ai_embedding_model: 'embed-a' }],
    [
      'first model, meaning picked now',
      off,
      'embed-a',
      'vector',
      { ai_embedding_model: 'embed-a', ai_retrieval: 'vector' },
    ],
    [
      'first model, meaning picked before',
      { ai_embedding_model: '', ai_retrieval: 'vector' },
      'embed-a',
      null,
      { ai_embedding_model: 'embed-a' },
    ],
    [
      'another model keeps the retrieval',
      { ...on, ai_retrieval: 'bm25' },
      'embed-b',
      null,
      { ai_embedding_model: 'embed-b' },
    ],
    ['model cleared', on, '', null, { ai_embedding_model: '' }],
    ['only the retrieval', on, 'embed-a', 'vector', { ai_retrieval: 'vector' }],
    ['nothing changed', on, 'embed-a', 'both', null],
    ['still off', off, '  ', null, null],
  ];
  for (const [name, saved, model, chosen, want] of cases)
    assert.deepEqual(retrieval_change(saved, model, chosen), want, name);
});

// The scripted AI service's embeddings: a deterministic vector per text, so that texts sharing a
// concept (not a word) come out close. Words go through a small table of synonyms to a concept;
// each concept counts on one of 64 dimensions (FNV-1a of the concept); the counts are L2-normalised.
// A text without words is the unit vector on dimension 0.
const DIMENSIONS = 64;
const CONCEPTS = {
  car: ['car', 'automobile', 'vehicle', 'auto'],
  repair: ['repair', 'maintenance', 'fix', 'mend', 'service'],
  dog: ['dog', 'puppy', 'hound', 'canine'],
  cook: ['cook', 'recipe', 'bake', 'kitchen'],
  money: ['money', 'budget', 'finance', 'savings'],
};
const CONCEPT_OF = new Map(Object.entries(CONCEPTS).flatMap(([c, words]) => words.map((w) => [w, c])));

// FNV-1a, 32 bits, over the UTF-8 bytes of `text`.
function fnv1a32(text) {
  let hash = 0x811c9dc5;
  for (const byte of Buffer.from(text, 'utf8')) {
    hash ^= byte;
    hash = Math.imul(hash, 0x01000193) >>> 0;
  }
  return hash >>> 0;
}

export function embedding_of(text) {
  const v = new Array(DIMENSIONS).fill(0);
  const words = text
    .toLowerCase()
    .split(/[^\p{L}]+/u)
    .filter(Boolean);
  for (const w of words) v[fnv1a32(CONCEPT_OF.get(w) ?? w) % DIMENSIONS] += 1;
  const norm = Math.hypot(...v);
  if (!norm) {
    v[0] = 1;
    return v;
  }
  return v.map((x) => x / norm);
}

// The answer to POST …/embeddings for its body ({model, input: text or [texts]}).
export function embeddings_answer(body) {
  const inputs = Array.isArray(body.input) ? body.input : [body.input ?? ''];
  return {
    object: 'list',
    data: inputs.map((text, index) => ({ object: 'embedding', index, embedding: embedding_of(String(text)) })),
    model: body.model,
  };
}

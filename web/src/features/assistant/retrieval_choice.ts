// What the AI settings save of retrieval by meaning. Pure: runs under node as well.
import type { Retrieval, RetrievalSettings } from '../../core/api';

// The change to send for the model and retrieval as edited, or null when nothing changed.
// `chosen` is the retrieval the person picked in this dialog (null: left as shown). A model set
// where none was makes the retrieval "both", unless the person picked one, now or before (a
// retrieval other than the default "bm25" was picked).
export function retrieval_change(
  saved: RetrievalSettings,
  model: string,
  chosen: Retrieval | null,
): Partial<RetrievalSettings> | null {
  const change: Partial<RetrievalSettings> = {};
  const wanted = model.trim();
  if (wanted !== saved.ai_embedding_model) change.ai_embedding_model = wanted;
  const first_model = !saved.ai_embedding_model && !!wanted;
  const retrieval = chosen ?? (first_model && saved.ai_retrieval === 'bm25' ? 'both' : saved.ai_retrieval);
  if (retrieval !== saved.ai_retrieval) change.ai_retrieval = retrieval;
  return Object.keys(change).length ? change : null;
}

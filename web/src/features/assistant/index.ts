// The assistant: chat, note tools, service settings and the embedding's progress.
export { build_chat, focus_chat } from './ai_chat';
export { ai_menu_items } from './ai_tools';
export { open_ai_settings } from './ai_settings';
export { watch_embedding, embedding_status_text } from './embedding_status';

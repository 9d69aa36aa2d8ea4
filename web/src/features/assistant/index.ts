// The assistant: chat, note tools and service settings.
export { build_chat, focus_chat } from './ai_chat';
export { ai_menu_items } from './ai_tools';
export { open_ai_settings } from './ai_settings';

// Markdown rendering as the rest of the page sees it.
export { enhance_rendered, install_callout_folding } from './markdown_extras';
export { render_markdown, toggle_task, note_headings, type RenderEnv, type NoteHeading } from './markdown';

// Markdown rendering as the rest of the page sees it.
export { render_markdown, toggle_task, note_headings, type RenderEnv, type NoteHeading } from './markdown';

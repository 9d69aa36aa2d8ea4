// Daily notes and templates as the rest of the page sees them.
export { open_daily, new_note_from_template, insert_template, can_insert_template, daily_path, day_of } from './daily';

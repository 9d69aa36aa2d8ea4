// Entry point: the page's stored state first, then the app that reads it while loading.
import { load_page_state } from '../core/page_state';

void load_page_state().then(() => import('./shell'));

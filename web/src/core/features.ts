// Which optional endpoints the running server offers, learnt from the first answer of each.
import { ApiError } from './api';

const known = new Map<string, boolean>();

// Runs a call to an optional endpoint: null when the server has no such endpoint (remembered,
// so the page stops asking); other failures are thrown as usual.
export async function optional<T>(name: string, run: () => Promise<T>): Promise<T | null> {
  if (known.get(name) === false) return null;
  try {
    const answer = await run();
    known.set(name, true);
    return answer;
  } catch (e) {
    if (e instanceof ApiError && e.missing_endpoint) {
      known.set(name, false);
      return null;
    }
    known.set(name, true);
    throw e;
  }
}

// Whether an endpoint is known to exist; asks it once with a harmless request when not known yet.
export async function supports(name: string, probe: () => Promise<unknown>): Promise<boolean> {
  if (!known.has(name)) await optional(name, probe).catch(() => null);
  return known.get(name) === true;
}

export function known_missing(name: string): boolean {
  return known.get(name) === false;
}

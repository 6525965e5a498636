// A stand-in for the window host's bridge in unit tests: answers commands from a table, records
// every call, and lets a test push events.
import { setBridge, type EventHandler } from '../bridge';

export type Answer = unknown | ((args: Record<string, unknown>) => unknown);

export interface MockBridge {
  calls: [string, Record<string, unknown>][];
  answers: Record<string, Answer>;
  emit(event: string, payload: unknown): void;
  called(name: string): Record<string, unknown>[];
}

/** Commands without an answer in the table fail the way unbuilt commands do. */
export function installMockBridge(answers: Record<string, Answer> = {}): MockBridge {
  const handlers = new Map<string, Set<EventHandler>>();
  const mock: MockBridge = {
    calls: [],
    answers,
    emit(event, payload) {
      for (const h of handlers.get(event) ?? []) h({ event, payload });
    },
    called(name) {
      return mock.calls.filter(([n]) => n === name).map(([, a]) => a);
    },
  };
  setBridge({
    async invoke(name, args = {}) {
      mock.calls.push([name, args]);
      if (!(name in mock.answers)) {
        if (name.startsWith('plugin:')) return null;
        throw 'This feature is not available yet.';
      }
      const a = mock.answers[name];
      return typeof a === 'function' ? await a(args) : a;
    },
    listen(event, handler) {
      const set = handlers.get(event) ?? new Set();
      set.add(handler);
      handlers.set(event, set);
      return () => set.delete(handler);
    },
  });
  return mock;
}

export function fail(message: string): () => never {
  return () => {
    throw message;
  };
}

/** Lets every pending promise callback run. */
export const settle = () => new Promise<void>((r) => setTimeout(r, 0));

// The system check's step-by-step reveal: the whole check runs first, then its items show one by
// one, 2.5 s apart, each with a tick, and the end is told by a success or error sound.
import type { PreflightReport } from '$lib/types';

export const STEP_MS = 2500;
export const END_MS = 300;

export const checkRunningTexts: Record<string, string> = {
  game: 'Locating Assetto Corsa…',
  documents: 'Checking your Documents folder…',
  vc2013: 'Verifying Visual C++ 2013 runtime…',
  vc2010: 'Verifying Visual C++ 2010 runtime…',
  directx: 'Verifying DirectX components…',
  steam: 'Checking Steam session…',
};

export function runningText(id: string): string {
  return checkRunningTexts[id] ?? 'Checking…';
}

export type StepState = 'done' | 'active' | 'pending';

/** What the reveal needs of the store. */
export interface CheckSource {
  readonly report: PreflightReport | null;
  readonly blocking: boolean;
  checkSystem(): Promise<void>;
}

export interface RevealDeps {
  sleep?: (ms: number) => Promise<void>;
  play?: (name: string) => void;
}

const realSleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

export class SystemCheckReveal {
  running = $state(false);
  /** Starts beyond every check, so that all of them show as revealed. */
  revealed = $state(Number.POSITIVE_INFINITY);
  private runs = 0;
  private readonly sleep: (ms: number) => Promise<void>;
  private readonly play: (name: string) => void;

  constructor(
    private readonly source: CheckSource,
    deps: RevealDeps = {},
  ) {
    this.sleep = deps.sleep ?? realSleep;
    this.play = deps.play ?? (() => {});
  }

  /** Number of checks, or 6 while there are none. */
  get total(): number {
    return this.source.report?.checks.length || 6;
  }

  get shown(): number {
    return Math.min(this.revealed, this.total);
  }

  get barFraction(): number {
    return this.running ? this.shown / this.total : 1;
  }

  /** The step number shown while running: the one being revealed. */
  get step(): number {
    return Math.min(this.shown + 1, this.total);
  }

  stateOf(i: number): StepState {
    if (!this.running || i < this.revealed) return 'done';
    return i === this.revealed ? 'active' : 'pending';
  }

  async run(): Promise<void> {
    const token = ++this.runs;
    this.running = true;
    this.revealed = 0;
    await this.source.checkSystem();
    const n = this.source.report?.checks.length ?? 0;
    for (let i = 0; i < n; i++) {
      await this.sleep(STEP_MS);
      if (this.runs !== token) return;
      this.revealed = i + 1;
      this.play('tick');
    }
    await this.sleep(END_MS);
    if (this.runs !== token) return;
    this.play(this.source.blocking ? 'error' : 'success');
    this.running = false;
  }

  /** Ends a reveal under way without its sounds (the panel is closing). */
  stop(): void {
    this.runs++;
    this.running = false;
    this.revealed = Number.POSITIVE_INFINITY;
  }
}

// The tour's state: open or not, and whether the player finished or skipped it for good.
import { getStored, setStored } from './storage';

export class TourState {
  open = $state(false);
  done = $state(getStored('tourDone', '') === '1');

  start(): void {
    this.open = true;
  }

  finish(): void {
    this.open = false;
    this.done = true;
    setStored('tourDone', '1');
  }
}

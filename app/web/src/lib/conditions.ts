// The constant tables of a drive's conditions and the road temperature they lead to.

export const trackStates = [
  { id: 'optimum', label: 'Optimum', hint: 'Full grip from the first lap' },
  { id: 'fast', label: 'Fast', hint: '98% grip, rubbers in fast' },
  { id: 'green', label: 'Green', hint: '95% grip, improves as you drive' },
  { id: 'slow', label: 'Slow', hint: '96% grip, improves slowly' },
  { id: 'old', label: 'Old', hint: '89% grip' },
  { id: 'dusty', label: 'Dusty', hint: '86% grip, slippery' },
] as const;

/** Traction control and ABS levels. */
export const assistLevels = [
  { value: 0, label: 'Off' },
  { value: 1, label: 'Factory' },
  { value: 2, label: 'On' },
] as const;

/** Index 0 is north, clockwise in 45° steps. */
export const compassPoints = ['N', 'NE', 'E', 'SE', 'S', 'SW', 'W', 'NW'] as const;

/** Minutes; 0 is unlimited. */
export const durationSteps = [0, 10, 20, 30, 45, 60, 90, 120] as const;

const DAY_START = 8 * 3600;
const DAY_END = 18 * 3600;

function dayRoadTemperature(t: number, air: number, k: number): number {
  const a = (t / 3600 - 7) * 0.04167;
  return air * (1 + 5.33332 * k * (1 - a) * (Math.exp(-6 * a) * Math.sin(6 * a) + 0.25) * Math.sin(0.9 * a));
}

/**
 * Road temperature in °C for a time of day (seconds), an air temperature (°C) and the weather's
 * temperature coefficient (0 counts as 1). By day it follows the sun's curve; over the fourteen
 * night hours it moves in a straight line from the 18:00 value back to the 08:00 value.
 */
export function roadTemperature(timeOfDaySecs: number, airTemp: number, coefficient = 1): number {
  const k = coefficient === 0 || !Number.isFinite(coefficient) ? 1 : coefficient;
  const t = timeOfDaySecs;
  if (t >= DAY_START && t <= DAY_END) return dayRoadTemperature(t, airTemp, k);
  const r8 = dayRoadTemperature(DAY_START, airTemp, k);
  const r18 = dayRoadTemperature(DAY_END, airTemp, k);
  const s = t > DAY_END ? t - 86400 : t;
  return r8 + ((r18 - r8) * (s - DAY_START)) / -50400;
}

export function compassName(degrees: number): (typeof compassPoints)[number] {
  const d = (((degrees % 360) + 360) % 360) / 45;
  return compassPoints[Math.round(d) % 8];
}

import { describe, expect, it } from 'vitest';
import { compassName, roadTemperature } from './conditions';

const h = (hours: number) => hours * 3600;

describe('roadTemperature', () => {
  it.each([
    [8, 22, 24],
    [14, 22, 31],
    [18, 22, 29],
    [12, 26, 37],
  ])('%i:00 at %i °C gives %i °C', (hour, air, road) => {
    expect(Math.round(roadTemperature(h(hour), air, 1))).toBe(road);
  });

  it('counts a coefficient of 0 as 1', () => {
    for (const hour of [3, 8, 14, 21]) expect(roadTemperature(h(hour), 22, 0)).toBe(roadTemperature(h(hour), 22, 1));
  });

  it('runs in a straight line through the night', () => {
    const r8 = roadTemperature(h(8), 22);
    const r18 = roadTemperature(h(18), 22);
    // 03:00 is 9 of the 14 night hours past 18:00
    expect(roadTemperature(h(3), 22)).toBeCloseTo(r18 + ((r8 - r18) * 9) / 14, 9);
    expect(roadTemperature(h(18) + 1, 22)).toBeCloseTo(r18, 2);
    expect(roadTemperature(h(8) - 1, 22)).toBeCloseTo(r8, 2);
    expect(roadTemperature(0, 22)).toBeCloseTo(r18 + ((r8 - r18) * 6) / 14, 9);
  });

  it('scales the sun with the weather', () => {
    expect(roadTemperature(h(14), 22, 0.5)).toBeLessThan(roadTemperature(h(14), 22, 1));
  });
});

describe('compassName', () => {
  it.each([
    [0, 'N'],
    [358, 'N'],
    [22, 'N'],
    [23, 'NE'],
    [90, 'E'],
    [-45, 'NW'],
    [360, 'N'],
    [720 + 180, 'S'],
    [337.5, 'N'],
  ])('%d° is %s', (deg, name) => {
    expect(compassName(deg)).toBe(name);
  });
});

import { describe, expect, it } from "vitest";
import {
  configuredInterval,
  intervalLabel,
  MAX_TIMER_MS,
  MIN_TIMER_MS,
  timerPeriod,
} from "../src/lib/capture-interval.js";

describe("the capture timer follows the agent's captureInterval", () => {
  it.each([
    [{ captureInterval: 300000 }, 300000, 300000, "300s"],
    [{ captureInterval: 2000 }, 2000, 2000, "2s"],
    [{ captureInterval: 1500 }, 1500, 1500, "1.5s"],
    // Missing or zero: the agent's own default.
    [{ captureInterval: 0 }, 60000, 60000, "60s"],
    [{ captureInterval: null }, 60000, 60000, "60s"],
    [{}, 60000, 60000, "60s"],
    [null, 60000, 60000, "60s"],
    // A period a timer cannot keep: shorter ones only pile up behind the cycle under way, and past
    // the longest delay the engine would fire at once, again and again.
    [{ captureInterval: 1 }, 1, MIN_TIMER_MS, "0.001s"],
    [{ captureInterval: 30 * 24 * 3600 * 1000 }, 2592000000, MAX_TIMER_MS, "2592000s"],
    [{ captureInterval: 18446744073709551615 }, 18446744073709551615, MAX_TIMER_MS, "18446744073709550s"],
  ])("%j: interval %d, timer %d ms, tile %s", (config, interval, period, label) => {
    expect(configuredInterval(config)).toBe(interval);
    expect(timerPeriod(configuredInterval(config))).toBe(period);
    expect(intervalLabel(configuredInterval(config))).toBe(label);
  });
});

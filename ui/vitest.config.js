import { defineConfig } from "vitest/config";

// A fixed zone with a half-hour offset from UTC, so a timestamp read as local
// time instead of UTC shows up as a wrong hour and minute.
process.env.TZ = "Asia/Kolkata";

export default defineConfig({
  test: {
    include: ["test/**/*.test.js"],
    environment: "node",
  },
});

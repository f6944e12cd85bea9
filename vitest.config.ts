import { defineConfig } from "vitest/config";
import solid from "vite-plugin-solid";

// Unit tests run in plain Node unless a file asks for a DOM with
// `// @vitest-environment jsdom`. The locale and time zone of the process
// are pinned by the npm script so results never depend on the machine.
export default defineConfig({
  plugins: [solid()],
  test: {
    include: ["web/**/*.test.ts", "web/**/*.test.tsx"],
    environment: "node",
    // Separate processes: a worker thread ignores changes of process.env.TZ,
    // and time-zone tests switch zones per test.
    pool: "forks",
    // The seeded property tests take seconds; on a loaded machine Vitest's
    // 5 s default fails them for being slow, not wrong.
    testTimeout: 30_000,
    // The sync tests' hooks start the stand-in service, sign up accounts (a
    // password hash that is slow by design) and close every workspace's
    // repository: under a full parallel run that outlasts the 10 s default.
    hookTimeout: 30_000,
  },
});

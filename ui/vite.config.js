import { defineConfig } from "vite";

// The shell serves dist/ at the root of its custom URI scheme:
// /index.html and /assets/<hashed files>.
export default defineConfig({
  base: "/",
  build: {
    outDir: "dist",
    assetsDir: "assets",
    emptyOutDir: true,
  },
});

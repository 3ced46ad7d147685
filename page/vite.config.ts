import { defineConfig } from "vite";

// The shell serves dist/ under its own scheme (ledgerloom://app/index.html) and answers unknown
// paths with index.html, so assets are addressed from the root: "/assets/index-<hash>.js" works
// there, from a loopback test server, and from any fallback path.
export default defineConfig({
  base: "/",
  build: {
    outDir: "dist",
    assetsDir: "assets",
    emptyOutDir: true,
    // One script and one style sheet, nothing inlined into the document.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    sourcemap: false,
  },
});

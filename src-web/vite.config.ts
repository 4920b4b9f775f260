import { fileURLToPath, URL } from "node:url";
import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

const here = (p: string) => fileURLToPath(new URL(p, import.meta.url));

export default defineConfig({
  plugins: [react(), tailwindcss()],
  resolve: {
    alias: {
      "@shell/page": here("../shell/page"),
      "@": here("."),
    },
  },
  server: { port: 1422, strictPort: true, host: "localhost", fs: { allow: [here("..")] } },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2022",
    // one script and one style sheet: the page is served from an embedded table
    cssCodeSplit: false,
    modulePreload: false,
    rollupOptions: {
      output: {
        inlineDynamicImports: true,
        entryFileNames: "assets/index-[hash].js",
        assetFileNames: "assets/index-[hash][extname]",
      },
    },
  },
  test: {
    environment: "jsdom",
    globals: true,
    setupFiles: ["./test/setup.ts"],
    // Component tests drive Radix menus with real user events; on a loaded two-core machine one
    // such test can take several seconds without being wrong.
    testTimeout: 20000,
    include: ["**/*.test.{ts,tsx}", "../shell/page/**/*.test.ts"],
    exclude: ["node_modules", "dist"],
    server: { deps: { inline: [/.*/] } },
  },
});

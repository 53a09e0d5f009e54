/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import type { Plugin } from "vite";

/** The page's chunk (and its styles) load beside the first script, which imports it only once
 * it has sent the first view's requests. */
function preloadPageChunk(): Plugin {
  return {
    name: "lurvik-preload-page-chunk",
    apply: "build",
    transformIndexHtml: {
      order: "post",
      handler(_html, ctx) {
        const chunk = Object.values(ctx.bundle ?? {}).find(
          (c) => c.type === "chunk" && c.moduleIds.some((id) => id.endsWith("/src/mountPage.tsx")),
        );
        if (chunk?.type !== "chunk") return [];
        const css = [...(chunk.viteMetadata?.importedCss ?? [])];
        return [
          {
            tag: "link",
            attrs: { rel: "modulepreload", crossorigin: true, href: `./${chunk.fileName}` },
            injectTo: "head",
          },
          ...css.map((href) => ({
            tag: "link",
            attrs: { rel: "stylesheet", crossorigin: true, href: `./${href}` },
            injectTo: "head" as const,
          })),
        ];
      },
    },
  };
}

// Relative asset paths: the same build is served by the daemon at "/" and loaded by the
// desktop shell from its own origin.
export default defineConfig({
  base: "./",
  plugins: [react(), preloadPageChunk()],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    chunkSizeWarningLimit: 8000,
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    setupFiles: ["src/test/setup.ts"],
    restoreMocks: true,
    // Threads start faster than forked processes, which matters on a busy machine.
    pool: "threads",
    testTimeout: 60_000,
  },
});

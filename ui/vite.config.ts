/// <reference types="vitest/config" />
import { createHash } from "node:crypto";
import { fileURLToPath } from "node:url";
import { build, defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import type { Plugin, Rollup } from "vite";

/** The document's first script sets the appearance before the first frame. A module script
 * runs only once the document is read, when a frame may already be painted, so this one is a
 * classic script, built on its own from `src/startup/firstPaint.ts` and placed right after
 * the security policy, before the style sheets. */
function firstPaintScript(): Plugin {
  let fileName = "";
  let code = "";
  return {
    name: "lurvik-first-paint-script",
    apply: "build",
    async buildStart() {
      const built = (await build({
        configFile: false,
        logLevel: "silent",
        build: {
          write: false,
          minify: true,
          lib: {
            entry: fileURLToPath(new URL("./src/startup/firstPaint.ts", import.meta.url)),
            formats: ["iife"],
            name: "lurvikFirstPaint",
          },
        },
      })) as Rollup.RollupOutput[];
      code = built[0].output[0].code;
      fileName = `assets/first-paint-${createHash("sha256").update(code).digest("hex").slice(0, 8)}.js`;
    },
    generateBundle() {
      this.emitFile({ type: "asset", fileName, source: code });
    },
    transformIndexHtml: {
      order: "post",
      handler(html) {
        const policy = /<meta http-equiv="Content-Security-Policy"[^>]*>/;
        if (!policy.test(html)) throw new Error("index.html has no Content-Security-Policy for the first script");
        return html.replace(policy, (meta) => `${meta}\n    <script src="./${fileName}"></script>`);
      },
    },
  };
}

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
  plugins: [react(), preloadPageChunk(), firstPaintScript()],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    chunkSizeWarningLimit: 8000,
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.ts", "src/**/*.test.tsx", "scripts/**/*.test.mjs"],
    setupFiles: ["src/test/setup.ts"],
    restoreMocks: true,
    // Forked processes, not worker threads: Node can abort the whole run when a worker
    // thread is torn down while V8 still compiles on its behalf.
    pool: "forks",
    testTimeout: 60_000,
  },
});

// Writes a Brotli (.br) and a gzip (.gz) twin beside each compressible file of the build,
// for the daemon to send to browsers that accept them. A twin that is not smaller is left out.
import { readdir, readFile, writeFile, stat } from "node:fs/promises";
import { join } from "node:path";
import { brotliCompressSync, gzipSync, constants } from "node:zlib";

const root = process.argv[2] ?? "dist";
const compressible = /\.(html|js|mjs|css|json|svg|txt|xml|wasm|webmanifest|ttf|otf)$/i;
const minimumBytes = 1024;

async function* files(dir) {
  for (const entry of await readdir(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) yield* files(path);
    else if (entry.isFile()) yield path;
  }
}

let written = 0;
for await (const path of files(root)) {
  if (!compressible.test(path) || (await stat(path)).size < minimumBytes) continue;
  const bytes = await readFile(path);
  const twins = [
    [
      ".br",
      brotliCompressSync(bytes, {
        params: { [constants.BROTLI_PARAM_QUALITY]: 9, [constants.BROTLI_PARAM_SIZE_HINT]: bytes.length },
      }),
    ],
    [".gz", gzipSync(bytes, { level: 9 })],
  ];
  for (const [suffix, packed] of twins) {
    if (packed.length >= bytes.length) continue;
    await writeFile(path + suffix, packed);
    written += 1;
  }
}
console.log(`precompress: ${written} files written under ${root}`);

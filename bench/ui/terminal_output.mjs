// 50 MiB of terminal output drawn in the page, side by side with a peer.
//
//   lurvik: `cat` of a 50 MiB text file in a real shell of lurvik-daemon, through the pty,
//           the terminal WebSocket and the page's terminal view (xterm.js);
//   peer:   the same bytes (with the pty's CR LF line ends) written straight into xterm.js,
//           with the same options and size, in a page of its own without any daemon;
//   socket: the same `cat` in a session of the daemon read by a bare WebSocket in a page,
//           without any emulator: what the daemon's side costs alone.
//
// Each arm runs in a fresh headless Chromium. Reported: the time from the key press (peer:
// from the first write) until the emulator has drawn the end marker, the output bytes that
// reached the page, and the peak memory of the page's renderer process (resident set) and
// of its JavaScript heap. Needs the built daemon and front end (see ui/e2e/harness.mjs).
//
//   node bench/ui/terminal_output.mjs [MiB] [rounds]
import { spawnSync } from "node:child_process";
import { createWriteStream, readFileSync, readdirSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { join, resolve } from "node:path";
import {
  median,
  chromiumArgs,
  chromiumBin,
  makeFixtureRepo,
  startDaemon,
  tempDir,
  uiDir,
  waitFor,
} from "./bench_support.mjs";

const { chromium } = await import(resolve(uiDir, "node_modules/playwright-core/index.mjs"));
const mib = Number(process.argv[2] ?? 50);
const rounds = Number(process.argv[3] ?? 3);
const MARKER = "BENCH-42-END";
const VIEWPORT = { width: 1280, height: 800 };

/** Lines of printable text, like build or test output. */
async function writeOutputFile(path, bytes) {
  const out = createWriteStream(path);
  let written = 0;
  let n = 0;
  while (written < bytes) {
    const line = `${String(++n).padStart(8, "0")} src/module_${n % 97}/file_${n % 13}.ts: compiled in ${n % 1000} ms, ${"lorem ipsum ".repeat(5)}\n`;
    written += line.length;
    if (!out.write(line)) await new Promise((r) => out.once("drain", r));
  }
  await new Promise((r) => out.end(r));
}

// ---- memory of the page's renderer process -------------------------------------------

function childrenOf(pid) {
  const kids = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (ppid === pid) kids.push(Number(entry));
    } catch {
      // Gone meanwhile.
    }
  }
  return kids;
}

function browserPid(profileDir) {
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const cmd = readFileSync(`/proc/${entry}/cmdline`, "utf8").split("\0");
      if (cmd.includes(`--user-data-dir=${profileDir}`) && !cmd.some((a) => a.startsWith("--type="))) return Number(entry);
    } catch {
      // Gone meanwhile.
    }
  }
  return null;
}

function rendererRssBytes(rootPid) {
  let largest = 0;
  const walk = (pid) => {
    for (const kid of childrenOf(pid)) {
      try {
        const cmd = readFileSync(`/proc/${kid}/cmdline`, "utf8");
        if (cmd.includes("--type=renderer")) {
          const rss = /VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${kid}/status`, "utf8"));
          if (rss) largest = Math.max(largest, Number(rss[1]) * 1024);
        }
      } catch {
        // Gone meanwhile.
      }
      walk(kid);
    }
  };
  walk(rootPid);
  return largest;
}

/** Samples the renderer's resident set and the page's heap every 50 ms until stopped. */
function sampleMemory(pid, cdp) {
  const peak = { rss: 0, heap: 0 };
  let running = true;
  const loop = (async () => {
    while (running) {
      peak.rss = Math.max(peak.rss, rendererRssBytes(pid));
      try {
        const usage = await cdp.send("Runtime.getHeapUsage");
        peak.heap = Math.max(peak.heap, usage.usedSize + (usage.backingStorageSize ?? 0));
      } catch {
        // The page is busy navigating.
      }
      await new Promise((r) => setTimeout(r, 50));
    }
  })();
  return async () => {
    running = false;
    await loop;
    return peak;
  };
}

async function launch() {
  const profile = tempDir("bench-profile");
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumBin,
    headless: true,
    chromiumSandbox: false,
    viewport: VIEWPORT,
    // WebGL off in both arms: headless Chromium has no GPU, and the DOM renderer's rows let
    // the bench see when the end marker has been drawn.
    args: [...chromiumArgs, "--disable-3d-apis"],
  });
  const pid = await waitFor(() => browserPid(profile), { what: "the browser process" });
  return {
    context,
    pid,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

/** In the page: resolves with the time at which the emulator's rows first show `marker`. */
function drawnAt(marker) {
  return new Promise((resolveDrawn) => {
    const check = () => {
      for (const rows of document.querySelectorAll(".xterm-rows")) {
        if (rows.textContent.replace(/\u00a0/g, " ").includes(marker)) {
          resolveDrawn(performance.now());
          return;
        }
      }
      requestAnimationFrame(check);
    };
    requestAnimationFrame(check);
  });
}

/** Counts output bytes on the page's terminal sockets. */
function countTerminalBytes() {
  const Native = window.WebSocket;
  window.__terminalBytes = 0;
  window.__terminalSockets = 0;
  window.WebSocket = class extends Native {
    constructor(url, protocols) {
      super(url, protocols);
      if (String(url).includes("/terminals/")) {
        window.__terminalSockets++;
        this.addEventListener("message", (event) => {
          if (event.data instanceof ArrayBuffer) window.__terminalBytes += event.data.byteLength;
        });
      }
    }
  };
}

async function runLurvik(daemon, workspace, file) {
  const browser = await launch();
  try {
    await browser.context.addInitScript(countTerminalBytes);
    await browser.context.addInitScript((id) => window.localStorage.setItem("lurvik.activeWorkspaceId", id), workspace.id);
    const page = browser.context.pages()[0] ?? (await browser.context.newPage());
    await page.goto(`${daemon.baseUrl}/?token=${encodeURIComponent(daemon.token)}`);
    await page.getByRole("button", { name: "Toggle Terminal" }).click();
    const screen = page.locator(".lurvik-terminal-host .xterm-screen");
    await screen.waitFor();
    await screen.click();
    await page.keyboard.type("echo ready-$((1+1))");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => document.querySelector(".xterm-rows")?.textContent.includes("ready-2"));
    const size = await page.evaluate(() => {
      const host = document.querySelector(".lurvik-terminal-host");
      return { width: host.clientWidth, height: host.clientHeight };
    });
    await page.keyboard.type(`cat ${file}; echo BENCH-$((40+2))-END`);
    const cdp = await browser.context.newCDPSession(page);
    const stop = sampleMemory(browser.pid, cdp);
    const before = await page.evaluate(() => {
      window.__benchStart = null;
      window.addEventListener("keydown", () => (window.__benchStart ??= performance.now()), { capture: true, once: true });
      return { bytes: window.__terminalBytes, sockets: window.__terminalSockets };
    });
    const drawn = page.evaluate(drawnAt, MARKER);
    await page.keyboard.press("Enter");
    const end = await drawn;
    const peak = await stop();
    const { start, bytes, sockets } = await page.evaluate(() => ({
      start: window.__benchStart,
      bytes: window.__terminalBytes,
      sockets: window.__terminalSockets,
    }));
    return { ms: end - start, bytes: bytes - before.bytes, sockets: sockets - before.sockets, ...peak, size };
  } finally {
    await browser.close();
  }
}

/** A page with xterm.js alone, served from loopback, fed the same bytes. */
function startPeerServer(data) {
  const lib = (path) => readFileSync(join(uiDir, "node_modules", path));
  const files = {
    "/": ["text/html", Buffer.from(`<!doctype html><html><head><meta charset="utf-8">
<link rel="stylesheet" href="/xterm.css"><script src="/xterm.js"></script><script src="/addon-fit.js"></script>
<style>html,body{margin:0;height:100%;background:#1e1e1e}#host{box-sizing:border-box;padding:6px 8px}</style>
</head><body><div id="host"></div></body></html>`)],
    "/xterm.css": ["text/css", lib("@xterm/xterm/css/xterm.css")],
    "/xterm.js": ["text/javascript", lib("@xterm/xterm/lib/xterm.js")],
    "/addon-fit.js": ["text/javascript", lib("@xterm/addon-fit/lib/addon-fit.js")],
    "/data": ["application/octet-stream", data],
  };
  const server = createServer((req, res) => {
    const file = files[req.url];
    if (!file) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "Content-Type": file[0], "Content-Length": file[1].length });
    res.end(file[1]);
  });
  return new Promise((r) => server.listen(0, "127.0.0.1", () => r({ url: `http://127.0.0.1:${server.address().port}`, close: () => server.close() })));
}

async function runPeer(peerUrl, size) {
  const browser = await launch();
  try {
    const page = browser.context.pages()[0] ?? (await browser.context.newPage());
    await page.goto(`${peerUrl}/`);
    await page.evaluate(async (size) => {
      const host = document.getElementById("host");
      host.style.width = `${size.width}px`;
      host.style.height = `${size.height}px`;
      // The options of the page's terminal view.
      const term = new window.Terminal({
        cursorStyle: "block",
        cursorBlink: true,
        fontFamily: '"SF Mono", ui-monospace, SFMono-Regular, Menlo, Monaco, Consolas, monospace',
        fontSize: 13,
        lineHeight: 1.35,
        scrollback: 10000,
        allowProposedApi: true,
      });
      const fit = new window.FitAddon.FitAddon();
      term.loadAddon(fit);
      term.open(host);
      fit.fit();
      window.__term = term;
      window.__data = new Uint8Array(await (await fetch("/data")).arrayBuffer());
    }, size);
    const cdp = await browser.context.newCDPSession(page);
    const stop = sampleMemory(browser.pid, cdp);
    const result = await page.evaluate(async (marker) => {
      const drawn = new Promise((resolveDrawn) => {
        const check = () => {
          if (document.querySelector(".xterm-rows").textContent.replace(/\u00a0/g, " ").includes(marker)) resolveDrawn(performance.now());
          else requestAnimationFrame(check);
        };
        requestAnimationFrame(check);
      });
      const start = performance.now();
      const data = window.__data;
      // 8 KiB writes, as the daemon sends pty reads; with the flow control xterm.js asks
      // for (it throws data away past 50 MB of unparsed input).
      let pending = 0;
      let resume = null;
      for (let at = 0; at < data.length; at += 8192) {
        if (pending > 8 * 1048576) await new Promise((r) => (resume = r));
        const chunk = data.subarray(at, at + 8192);
        pending += chunk.length;
        window.__term.write(chunk, () => {
          pending -= chunk.length;
          if (resume && pending < 1048576) {
            resume();
            resume = null;
          }
        });
      }
      return { ms: (await drawn) - start, bytes: data.length };
    }, MARKER);
    const peak = await stop();
    return { ...result, ...peak };
  } finally {
    await browser.close();
  }
}

/** A bare terminal socket in a page of its own: bytes counted until the end marker passes. */
async function runSocket(peerUrl, daemon, workspace, file, size) {
  const session = await daemon.api(`/api/v1/workspaces/${workspace.id}/terminals`, {
    method: "POST",
    body: JSON.stringify({ cwd: null, title: null, cols: Math.floor(size.width / 8), rows: Math.floor(size.height / 17), initial_command: null }),
  });
  const url = `${daemon.baseUrl.replace(/^http/, "ws")}/api/v1/terminals/${session.id}/ws?token=${encodeURIComponent(daemon.token)}`;
  const browser = await launch();
  try {
    const page = browser.context.pages()[0] ?? (await browser.context.newPage());
    await page.goto(`${peerUrl}/`);
    const result = await page.evaluate(
      ({ url, command, marker }) =>
        new Promise((resolveRun, rejectRun) => {
          const ws = new WebSocket(url);
          ws.binaryType = "arraybuffer";
          const want = new TextEncoder().encode(marker);
          const seen = new TextEncoder().encode("ready-2");
          let ready = false;
          let matched = 0;
          let start = 0;
          let bytes = 0;
          // Both words start with a letter that occurs nowhere else in them, so a mismatch
          // restarts the match at that letter.
          const scan = (chunk, word) => {
            for (let i = 0; i < chunk.length; i++) {
              const c = chunk[i];
              matched = c === word[matched] ? matched + 1 : c === word[0] ? 1 : 0;
              if (matched === word.length) return true;
            }
            return false;
          };
          ws.onopen = () => ws.send(JSON.stringify({ type: "Input", payload: { data: "echo ready-$((1+1))\r" } }));
          ws.onmessage = (event) => {
            if (!(event.data instanceof ArrayBuffer)) return;
            const chunk = new Uint8Array(event.data);
            if (!ready) {
              if (!scan(chunk, seen)) return;
              ready = true;
              matched = 0;
              start = performance.now();
              ws.send(JSON.stringify({ type: "Input", payload: { data: command } }));
              return;
            }
            bytes += chunk.length;
            if (scan(chunk, want)) {
              ws.close();
              resolveRun({ ms: performance.now() - start, bytes });
            }
          };
          ws.onerror = () => rejectRun(new Error("terminal socket failed"));
        }),
      { url, command: `cat ${file}; echo BENCH-$((40+2))-END\r`, marker: MARKER },
    );
    return { ...result, rss: 0, heap: 0 };
  } finally {
    await browser.close();
    await daemon.api(`/api/v1/terminals/${session.id}`, { method: "DELETE" });
  }
}

const mb = (bytes) => (bytes / 1048576).toFixed(1);

const work = tempDir("bench-terminal");
const file = join(work, "output.txt");
await writeOutputFile(file, mib * 1048576);
const text = readFileSync(file);
// What the emulator receives from a pty: LF becomes CR LF.
const peerData = Buffer.from(`${text.toString("latin1").replace(/\n/g, "\r\n")}${MARKER}\r\n`, "latin1");

const daemon = await startDaemon();
const repo = makeFixtureRepo({ committed: { "README.md": "# bench\n" } });
const workspace = await daemon.registerWorkspace(repo);
const peerServer = await startPeerServer(peerData);
const lurvik = [];
const peer = [];
const socket = [];
try {
  for (let round = 0; round < rounds; round++) {
    const l = await runLurvik(daemon, workspace, file);
    lurvik.push(l);
    for (const s of await daemon.api(`/api/v1/workspaces/${workspace.id}/terminals`)) {
      await daemon.api(`/api/v1/terminals/${s.id}`, { method: "DELETE" });
    }
    const p = await runPeer(peerServer.url, l.size);
    peer.push(p);
    const k = await runSocket(peerServer.url, daemon, workspace, file, l.size);
    socket.push(k);
    console.log(`round ${round + 1}: socket ${k.ms.toFixed(0)} ms, ${mb(k.bytes)} MiB received`);
    console.log(
      `round ${round + 1}: lurvik ${l.ms.toFixed(0)} ms, ${mb(l.bytes)} MiB received on ${l.sockets} more sockets, rss ${mb(l.rss)} MiB, heap ${mb(l.heap)} MiB | ` +
        `peer ${p.ms.toFixed(0)} ms, ${mb(p.bytes)} MiB, rss ${mb(p.rss)} MiB, heap ${mb(p.heap)} MiB`,
    );
  }
} finally {
  peerServer.close();
  await daemon.stop();
  rmSync(work, { recursive: true, force: true });
  spawnSync("rm", ["-rf", repo]);
}
const row = (name, runs) =>
  `${name.padEnd(8)} ${median(runs.map((r) => r.ms)).toFixed(0).padStart(8)} ms ${mb(median(runs.map((r) => r.bytes))).padStart(8)} MiB ` +
  `${mb(median(runs.map((r) => r.rss))).padStart(8)} MiB rss ${mb(median(runs.map((r) => r.heap))).padStart(8)} MiB heap`;
console.log(`\n${mib} MiB of output, median of ${rounds} rounds (time until drawn, bytes received, peak renderer RSS, peak JS heap)`);
console.log(row("lurvik", lurvik));
console.log(row("peer", peer));
console.log(row("socket", socket));
const ratio = (key) => (median(lurvik.map((r) => r[key])) / median(peer.map((r) => r[key]))).toFixed(2);
console.log(`ratio lurvik/peer: time ${ratio("ms")}x, rss ${ratio("rss")}x, heap ${ratio("heap")}x`);
console.log(`ratio lurvik/socket: time ${(median(lurvik.map((r) => r.ms)) / median(socket.map((r) => r.ms))).toFixed(2)}x`);
console.log(`load average: ${readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ")}`);

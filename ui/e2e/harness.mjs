// End-to-end harness: a fixture repository made with the git CLI, a real lurvik-daemon on a
// free loopback port with its own data folder serving the built front end, and Debian's
// Chromium driven by playwright-core.
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { after, afterEach } from "node:test";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = dirname(fileURLToPath(import.meta.url));
export const uiDir = resolve(here, "..");
export const repoRoot = resolve(uiDir, "..");
export const distDir = process.env.LURVIK_UI_DIST ?? join(uiDir, "dist");
export const daemonBin = process.env.LURVIK_DAEMON_BIN ?? join(repoRoot, "build", "daemon", "lurvik-daemon");
export const chromiumBin = process.env.LURVIK_CHROMIUM ?? "/usr/bin/chromium";
/** Screenshots are test artefacts kept outside the sources (the build folder is ignored by git). */
export const artifactsDir = process.env.LURVIK_UI_ARTIFACTS ?? join(repoRoot, "build", "ui-e2e");

export function tempDir(prefix) {
  return mkdtempSync(join(tmpdir(), `lurvik-${prefix}-`));
}

export async function freePort() {
  return new Promise((resolvePort, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolvePort(port));
    });
  });
}

/** Waits for a condition with a deadline; never a fixed sleep. */
export async function waitFor(check, { timeoutMs = 15000, intervalMs = 50, what = "condition" } = {}) {
  const deadline = Date.now() + timeoutMs;
  let last;
  while (Date.now() < deadline) {
    // A check that never answers (a page that stopped responding) ends at the deadline too.
    let timer;
    const unanswered = new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error("the check did not answer")), deadline - Date.now());
    });
    try {
      last = await Promise.race([check(), unanswered]);
      if (last) return last;
    } catch (error) {
      last = error;
    } finally {
      clearTimeout(timer);
    }
    await new Promise((r) => setTimeout(r, intervalMs));
  }
  throw new Error(`timed out waiting for ${what}${last instanceof Error ? `: ${last.message}` : ""}`);
}

export function git(cwd, ...args) {
  return execFileSync("git", args, { cwd, encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] });
}

/**
 * A repository with one commit of `committed` files (path → text), then `worktree` changes:
 * a text writes the file, null deletes it. Paths given in `staged` are added to the index.
 */
export function makeFixtureRepo({ committed, worktree = {}, staged = [] }) {
  const root = tempDir("repo");
  git(root, "init", "-q", "-b", "main");
  git(root, "config", "user.name", "Fixture");
  git(root, "config", "user.email", "fixture@example.invalid");
  git(root, "config", "commit.gpgsign", "false");
  const write = (path, text) => {
    mkdirSync(dirname(join(root, path)), { recursive: true });
    writeFileSync(join(root, path), text);
  };
  for (const [path, text] of Object.entries(committed)) write(path, text);
  git(root, "add", "-A");
  git(root, "commit", "-q", "-m", "initial");
  for (const [path, text] of Object.entries(worktree)) {
    if (text === null) rmSync(join(root, path));
    else write(path, text);
  }
  if (staged.length > 0) git(root, "add", "--", ...staged);
  return root;
}

async function healthy(baseUrl) {
  try {
    const reply = await fetch(`${baseUrl}/api/v1/health`);
    return reply.ok;
  } catch {
    return false;
  }
}

/**
 * Starts lurvik-daemon on a free port with its own data folder (kept across `restart`) and
 * the built front end as its static folder.
 */
export async function startDaemon({ dataDir = tempDir("data"), home = tempDir("home"), port } = {}) {
  if (!existsSync(daemonBin)) throw new Error(`lurvik-daemon not built: ${daemonBin}`);
  if (!existsSync(join(distDir, "index.html"))) throw new Error(`front end not built: ${distDir}`);
  const chosenPort = port ?? (await freePort());
  const baseUrl = `http://127.0.0.1:${chosenPort}`;
  const log = [];
  const child = spawn(
    daemonBin,
    [
      "--bind",
      "127.0.0.1",
      "--port",
      String(chosenPort),
      "--data-dir",
      dataDir,
      "--static-dir",
      distDir,
      "--network-mode",
      "local",
    ],
    {
      env: { ...process.env, HOME: home, LURVIK_BROWSE_HOME: home, LURVIK_LOG: "warn" },
      stdio: ["ignore", "pipe", "pipe"],
    },
  );
  child.stdout.on("data", (chunk) => log.push(String(chunk)));
  child.stderr.on("data", (chunk) => log.push(String(chunk)));
  const exited = new Promise((r) => child.once("exit", r));
  // A daemon that ends before a test stops it has crashed or been killed: its output tells why.
  let stopping = false;
  child.once("exit", (code, signal) => {
    if (!stopping)
      console.error(
        `lurvik-daemon on ${baseUrl} ended unexpectedly (exit ${code}, signal ${signal}):\n${log.join("")}`,
      );
  });
  await waitFor(() => healthy(baseUrl), { what: `lurvik-daemon on ${baseUrl} (${log.join("")})`, timeoutMs: 20000 });
  const token = readFileSync(join(dataDir, "auth.token"), "utf8").trim();

  const daemon = {
    port: chosenPort,
    baseUrl,
    token,
    dataDir,
    home,
    log,
    async api(path, init = {}) {
      const reply = await fetch(baseUrl + path, {
        ...init,
        headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json", ...(init.headers ?? {}) },
      });
      if (!reply.ok) throw new Error(`${init.method ?? "GET"} ${path}: ${reply.status} ${await reply.text()}`);
      return reply.json();
    },
    async registerWorkspace(rootPath) {
      return daemon.api("/api/v1/workspaces", { method: "POST", body: JSON.stringify({ root_path: rootPath }) });
    },
    /** Stalls the daemon (SIGSTOP) until `resume`: it takes connections and answers nothing. */
    pause() {
      child.kill("SIGSTOP");
    },
    resume() {
      child.kill("SIGCONT");
    },
    /** Stops with SIGINT, the daemon's graceful stop, and waits for the process to end. */
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGCONT");
      stopping = true;
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGINT");
      // A daemon that does not end when asked is a fault of its own, not a reason to hang.
      let timer;
      const ended = await Promise.race([
        exited.then(() => true),
        new Promise((r) => (timer = setTimeout(() => r(false), 20000))),
      ]);
      clearTimeout(timer);
      if (!ended) {
        child.kill("SIGKILL");
        await exited;
        throw new Error(`lurvik-daemon on ${baseUrl} did not end within 20 s of SIGINT:\n${log.join("")}`);
      }
    },
    /** A new daemon on the same port and data folder. */
    async restart() {
      await daemon.stop();
      return startDaemon({ dataDir, home, port: chosenPort });
    },
  };
  return daemon;
}

export const chromiumArgs = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

/**
 * Debian's Chromium; every page of every context it opens is watched for uncaught errors and
 * failed requests (see `expectPageProblems`).
 */
export async function launchChromium({ extraArgs = [], scrollbars = false } = {}) {
  const browser = await chromium.launch({
    executablePath: chromiumBin,
    headless: true,
    chromiumSandbox: false,
    args: [...chromiumArgs, ...extraArgs],
    // Scroll bars drawn as a desktop browser draws them, taking room from what they scroll.
    ...(scrollbars ? { ignoreDefaultArgs: ["--hide-scrollbars"] } : {}),
  });
  const newContext = browser.newContext.bind(browser);
  browser.newContext = async (options) => {
    const context = await newContext(options);
    context.on("page", watchPage);
    return context;
  };
  return browser;
}

/** A browser session over a profile folder: what it keeps on disk, the next one finds. */
export async function launchChromiumWithProfile(profileDir, { viewport = { width: 1280, height: 800 } } = {}) {
  const context = await chromium.launchPersistentContext(profileDir, {
    executablePath: chromiumBin,
    headless: true,
    chromiumSandbox: false,
    args: chromiumArgs,
    viewport,
  });
  context.pages().forEach(watchPage);
  context.on("page", watchPage);
  return context;
}

// ----- page problems -----
// A page that throws where nobody catches, or a request that fails, fails the test that was
// running, unless the test said it expects that failure. Requests the page cancels itself
// (navigation, aborted fetches) are not failures.

const unexpectedProblems = [];
const pendingBodies = [];
const expectedByPage = new WeakMap();

function watchPage(page) {
  const note = (text) => {
    if (page.isClosed()) return;
    if ((expectedByPage.get(page) ?? []).some((pattern) => pattern.test(text))) return;
    const problem = { text };
    unexpectedProblems.push(problem);
    return problem;
  };
  // The blank page a context opens with runs the tests' init scripts without storage of its own.
  page.on(
    "pageerror",
    (error) => page.url() !== "about:blank" && note(`uncaught page error: ${error.stack || error.message}`),
  );
  page.on("requestfailed", (request) => {
    const reason = request.failure()?.errorText ?? "";
    if (reason === "net::ERR_ABORTED") return;
    note(`request failed: ${request.method()} ${request.url()} (${reason})`);
  });
  page.on("response", (response) => {
    if (response.status() < 400) return;
    const what = `request failed: ${response.request().method()} ${response.url()} → ${response.status()}`;
    // The daemon's own faults say what went wrong in their body: keep it with the failure.
    if (response.status() < 500 || page.isClosed()) return note(what);
    const problem = note(what);
    if (problem)
      pendingBodies.push(
        response.text().then(
          (body) => (problem.text = `${what} ${body}`),
          () => {},
        ),
      );
  });
}

/**
 * Patterns of problems the test provokes on purpose on this page (for example a save refused
 * with 409): `expectPageProblems(page, /PUT .*\/file → 409/)`.
 */
export function expectPageProblems(page, ...patterns) {
  expectedByPage.set(page, [...(expectedByPage.get(page) ?? []), ...patterns]);
}

async function failOnPageProblems() {
  // A body that never comes leaves its failure without it.
  let timer;
  await Promise.race([Promise.all(pendingBodies.splice(0)), new Promise((r) => (timer = setTimeout(r, 10000)))]);
  clearTimeout(timer);
  const found = unexpectedProblems.splice(0);
  if (found.length > 0)
    throw new Error(`the page met ${found.length} unexpected problem(s):\n${found.map((p) => p.text).join("\n")}`);
}
afterEach(failOnPageProblems);
after(failOnPageProblems);

/**
 * A fresh browser context (its own storage) with a page opened on the daemon's front end;
 * `beforeLoad` sees the page before it loads (to listen, or to expect problems).
 */
export async function openApp(
  browser,
  daemon,
  { token = daemon.token, viaHash = false, viewport = { width: 1280, height: 800 }, beforeLoad } = {},
) {
  const context = await browser.newContext({ viewport });
  const page = await context.newPage();
  await beforeLoad?.(page);
  const suffix =
    token === null ? "" : viaHash ? `#token=${encodeURIComponent(token)}` : `?token=${encodeURIComponent(token)}`;
  await page.goto(`${daemon.baseUrl}/${suffix}`);
  return { context, page };
}

export async function screenshot(page, name) {
  mkdirSync(artifactsDir, { recursive: true });
  const path = join(artifactsDir, `${name}.png`);
  await page.screenshot({ path });
  return path;
}

/** Everything a test started, ended in reverse order. */
export class Cleanup {
  constructor() {
    this.steps = [];
  }
  add(step) {
    this.steps.push(step);
  }
  async run() {
    for (const step of this.steps.reverse()) {
      try {
        await step();
      } catch {
        // Keep cleaning up.
      }
    }
    this.steps = [];
  }
}

/** A daemon with the repository registered and a browser, both ended by `cleanup`. */
export async function startWithWorkspace(cleanup, repo) {
  const daemon = await startDaemon();
  cleanup.add(() => daemon.stop());
  const workspace = await daemon.registerWorkspace(repo);
  const browser = await launchChromium();
  cleanup.add(() => browser.close());
  return { daemon, workspace, browser };
}

/** Holds the page's requests to `pattern` (those of `method`, when given) until `release` is
 * called; `asked` settles once the page has sent one, and fails, naming the request, if the
 * page sends none within `timeoutMs`. */
export async function holdRequests(page, pattern, method = null, { timeoutMs = 15000 } = {}) {
  let release = () => {};
  let ask = () => {};
  let sent = false;
  const released = new Promise((resolve) => (release = resolve));
  const askedOnce = new Promise((resolve) => (ask = resolve));
  await page.route(pattern, async (route) => {
    if (method === null || route.request().method() === method) {
      sent = true;
      ask();
      await released;
    }
    await route.continue();
  });
  return {
    release,
    get asked() {
      if (sent) return askedOnce;
      return new Promise((resolve, reject) => {
        const timer = setTimeout(
          () => reject(new Error(`the page sent no ${method ?? "request"} to ${pattern} within ${timeoutMs} ms`)),
          timeoutMs,
        );
        askedOnce.then(() => {
          clearTimeout(timer);
          resolve();
        });
      });
    },
  };
}

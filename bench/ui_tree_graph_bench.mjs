// Front-end benchmarks of the file tree and the commit graph in headless Chromium against a
// real daemon, each beside a plain page that renders the same data without virtualisation
// (every row in the DOM, no lane drawing). Figures are medians of the rounds; the ratio is
// ours / plain page.
//
//   node bench/ui_tree_graph_bench.mjs [rounds]
//
// Needs the daemon built (build/daemon/lurvik-daemon) and the front end built (ui/dist).
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { Cleanup, git, launchChromium, openApp, startDaemon, tempDir } from "../ui/e2e/harness.mjs";

const rounds = Number(process.argv[2] ?? 5);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (ms) => `${ms.toFixed(1)} ms`;

// 15,000 tree nodes: "big" with 1,000 files, 139 folders of 99 files, a few top-level files.
function makeBigTree() {
  const root = tempDir("bench-tree");
  git(root, "init", "-q", "-b", "main");
  mkdirSync(join(root, "big"));
  for (let i = 0; i < 1000; i++) writeFileSync(join(root, "big", `entry-${String(i).padStart(4, "0")}.ts`), "x\n");
  for (let p = 0; p < 139; p++) {
    const dir = join(root, `pkg${String(p).padStart(3, "0")}`);
    mkdirSync(dir);
    for (let f = 0; f < 99; f++) writeFileSync(join(dir, `mod${String(f).padStart(2, "0")}.ts`), "y\n");
  }
  for (let i = 0; i < 98; i++) writeFileSync(join(root, `top${i}.md`), "z\n");
  git(root, "add", "-A");
  git(root, "-c", "user.name=B", "-c", "user.email=b@example.invalid", "commit", "-q", "-m", "tree");
  return root;
}

// 300 commits on 12 branches that run side by side and are merged back one after another.
function makeBranchyHistory() {
  const root = tempDir("bench-graph");
  const env = { ...process.env, GIT_AUTHOR_NAME: "B", GIT_AUTHOR_EMAIL: "b@example.invalid", GIT_COMMITTER_NAME: "B", GIT_COMMITTER_EMAIL: "b@example.invalid" };
  let clock = 1_700_000_000;
  const run = (...args) => {
    clock += 60;
    const date = `${clock} +0000`;
    execFileSync("git", args, { cwd: root, env: { ...env, GIT_AUTHOR_DATE: date, GIT_COMMITTER_DATE: date }, stdio: "ignore" });
  };
  run("init", "-q", "-b", "main");
  run("commit", "-q", "--allow-empty", "-m", "root");
  const branches = Array.from({ length: 12 }, (_, i) => `topic-${i}`);
  for (const b of branches) run("branch", b);
  let commits = 1;
  // 12 branches x 23 commits, interleaved in time, then 12 merges: 1 + 276 + 12 + 11 = 300.
  for (let round = 0; round < 23; round++) {
    for (const b of branches) {
      run("checkout", "-q", b);
      run("commit", "-q", "--allow-empty", "-m", `${b} step ${round}`);
      commits++;
    }
  }
  run("checkout", "-q", "main");
  for (let i = 0; i < 11; i++) {
    run("commit", "-q", "--allow-empty", "-m", `main step ${i}`);
    commits++;
  }
  for (const b of branches) {
    run("merge", "-q", "--no-ff", "-m", `merge ${b}`, b);
    commits++;
  }
  if (commits !== 300) throw new Error(`made ${commits} commits`);
  return root;
}

const twoFrames = "new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))";

// Runs one measured step in the page: `act` starts the work, the time runs until two frames
// later (the frame that shows the result has been painted).
async function timed(page, act) {
  return page.evaluate(
    async ([actSource, frames]) => {
      const t0 = performance.now();
      await new Function(`return (${actSource})()`)();
      await new Function(`return ${frames}`)();
      return performance.now() - t0;
    },
    [act.toString(), twoFrames],
  );
}

// Scrolls a container to its end, 600 px per frame, recording frame intervals and DOM rows.
async function scrollToEnd(page, scrollerSelector, rowSelector) {
  return page.evaluate(
    async ([sel, rowSel]) => {
      const el = document.querySelector(sel);
      const gaps = [];
      let maxRows = 0;
      let last = await new Promise((r) => requestAnimationFrame(r));
      el.scrollTop = 0;
      while (el.scrollTop + el.clientHeight < el.scrollHeight - 1) {
        el.scrollTop += 600;
        const now = await new Promise((r) => requestAnimationFrame(r));
        gaps.push(now - last);
        last = now;
        maxRows = Math.max(maxRows, document.querySelectorAll(rowSel).length);
      }
      gaps.sort((a, b) => a - b);
      return {
        frames: gaps.length,
        mean: gaps.reduce((a, b) => a + b, 0) / gaps.length,
        p95: gaps[Math.floor(gaps.length * 0.95)],
        max: gaps[gaps.length - 1],
        maxRows,
      };
    },
    [scrollerSelector, rowSelector],
  );
}

// The plain page: the same tree as one flat list with every visible row in the DOM.
const plainTreePage = `<!doctype html><style>
#list{height:600px;overflow:auto;width:268px;font:12.5px sans-serif}
.r{height:25px;display:flex;align-items:center;white-space:nowrap}
</style><input id="filter"><div id="list"></div><script>
window.setup = (tree) => {
  const expanded = new Set();
  const list = document.getElementById('list');
  const rows = (nodes, depth, q, out) => {
    for (const n of nodes) {
      if (n.kind === 'Directory') {
        if (q) { const at = out.length; out.push([n, depth]); const before = out.length; rows(n.children || [], depth + 1, q, out); if (out.length === before && !n.name.toLowerCase().includes(q)) out.length = at; }
        else { out.push([n, depth]); if (expanded.has(n.path)) rows(n.children || [], depth + 1, q, out); }
      } else if (!q || n.path.toLowerCase().includes(q)) out.push([n, depth]);
    }
    return out;
  };
  window.render = () => {
    const q = document.getElementById('filter').value.trim().toLowerCase();
    list.replaceChildren(...rows(tree, 0, q, []).map(([n, d]) => {
      const div = document.createElement('div');
      div.className = 'r'; div.setAttribute('role', 'treeitem'); div.style.paddingLeft = (8 + 13 * d) + 'px';
      div.textContent = n.name; return div;
    }));
  };
  window.expand = (path) => { expanded.add(path); window.render(); };
  window.render();
};
</script>`;

const plainGraphPage = `<!doctype html><style>
#list{height:700px;overflow:auto;font:12.5px sans-serif}
table{border-collapse:collapse;width:100%} td{height:38px;white-space:nowrap}
</style><div id="list"></div><script>
window.show = async (url, token) => {
  const reply = await fetch(url, { headers: { Authorization: 'Bearer ' + token } });
  const graph = await reply.json();
  const table = document.createElement('table');
  for (const n of graph.nodes) {
    const tr = table.insertRow();
    for (const text of [n.refs.map((r) => r.name).join(' '), n.summary, n.author_name, n.short_sha]) tr.insertCell().textContent = text;
  }
  document.getElementById('list').replaceChildren(table);
};
</script>`;

async function benchTree(browser, daemon, workspace) {
  const ours = { expand: [], filter: [], scroll: [] };
  const plain = { expand: [], filter: [], scroll: [] };
  const tree = await daemon.api(`/api/v1/workspaces/${workspace.id}/tree?include_hidden=false`);
  for (let i = 0; i < rounds; i++) {
    const { context, page } = await openApp(browser, daemon, { viewport: { width: 1280, height: 800 } });
    await page.locator('[role="treeitem"][data-path="big"]').waitFor();
    ours.expand.push(
      await timed(page, () => {
        document.querySelector('[role="treeitem"][data-path="big"]').dispatchEvent(new MouseEvent("dblclick", { bubbles: true }));
      }),
    );
    const domAfterExpand = await page.locator('[role="treeitem"]').count();
    ours.filter.push(
      await timed(page, () => {
        const input = document.querySelector('input[placeholder="Filter files…"]');
        const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
        setter.call(input, "7");
        input.dispatchEvent(new Event("input", { bubbles: true }));
      }),
    );
    ours.scroll.push(await scrollToEnd(page, ".file-tree-list", '[role="treeitem"]'));
    ours.scroll.at(-1).afterExpand = domAfterExpand;
    await context.close();

    const plainContext = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    const p = await plainContext.newPage();
    await p.setContent(plainTreePage);
    await p.evaluate((t) => window.setup(t), tree);
    plain.expand.push(await timed(p, () => window.expand("big")));
    const plainDom = await p.locator('[role="treeitem"]').count();
    plain.filter.push(
      await timed(p, () => {
        document.getElementById("filter").value = "7";
        window.render();
      }),
    );
    plain.scroll.push(await scrollToEnd(p, "#list", '[role="treeitem"]'));
    plain.scroll.at(-1).afterExpand = plainDom;
    await plainContext.close();
  }
  return { ours, plain };
}

async function benchGraph(browser, daemon, workspace) {
  const ours = [];
  const plain = [];
  for (let i = 0; i < rounds; i++) {
    const { context, page } = await openApp(browser, daemon, { viewport: { width: 1400, height: 800 } });
    await page.getByRole("button", { name: "Git Graph", exact: true }).waitFor();
    await page.locator('[role="tree"]').waitFor();
    ours.push(
      await page.evaluate(async () => {
        const t0 = performance.now();
        [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Git").click();
        for (;;) {
          await new Promise((r) => requestAnimationFrame(r));
          if (document.querySelectorAll(".git-graph-row circle").length > 0) break;
        }
        await new Promise((r) => requestAnimationFrame(r));
        return performance.now() - t0;
      }),
    );
    await context.close();

    const plainContext = await browser.newContext();
    const p = await plainContext.newPage();
    await p.goto(`${daemon.baseUrl}/api/v1/health`);
    await p.setContent(plainGraphPage);
    const url = `${daemon.baseUrl}/api/v1/workspaces/${workspace.id}/git/graph?limit=300&skip=0`;
    plain.push(
      await p.evaluate(
        async ([u, token]) => {
          const t0 = performance.now();
          await window.show(u, token);
          await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
          return performance.now() - t0;
        },
        [url, daemon.token],
      ),
    );
    await plainContext.close();
  }
  return { ours, plain };
}

const cleanup = new Cleanup();
try {
  const treeRepo = makeBigTree();
  const graphRepo = makeBranchyHistory();
  const daemon = await startDaemon();
  cleanup.add(() => daemon.stop());
  const browser = await launchChromium();
  cleanup.add(() => browser.close());

  const treeWs = await daemon.registerWorkspace(treeRepo);
  const nodes = (await daemon.api(`/api/v1/workspaces/${treeWs.id}/tree?include_hidden=false`)).reduce(function count(n, node) {
    return n + 1 + (node.children ?? []).reduce(count, 0);
  }, 0);
  const t = await benchTree(browser, daemon, treeWs);
  console.log(`file tree of ${nodes} nodes, ${rounds} rounds (median; ours vs plain full-DOM list)`);
  const line = (name, a, b) => console.log(`  ${name.padEnd(28)} ${fmt(a).padStart(10)} ${fmt(b).padStart(10)}   ratio ${(a / b).toFixed(2)}`);
  line("expand 1,000-entry folder", median(t.ours.expand), median(t.plain.expand));
  line("filter keystroke", median(t.ours.filter), median(t.plain.filter));
  const s = (xs, k) => median(xs.map((x) => x[k]));
  line("scroll to end: mean frame", s(t.ours.scroll, "mean"), s(t.plain.scroll, "mean"));
  line("scroll to end: p95 frame", s(t.ours.scroll, "p95"), s(t.plain.scroll, "p95"));
  line("scroll to end: max frame", s(t.ours.scroll, "max"), s(t.plain.scroll, "max"));
  console.log(
    `  DOM rows after expanding: ${s(t.ours.scroll, "afterExpand")} vs ${s(t.plain.scroll, "afterExpand")}; most while scrolling: ${s(t.ours.scroll, "maxRows")} vs ${s(t.plain.scroll, "maxRows")}`,
  );

  // The graph workspace is registered afterwards, so the tree rounds open the tree workspace.
  const graphWs = await daemon.registerWorkspace(graphRepo);
  await daemon.api(`/api/v1/workspaces/${treeWs.id}`, { method: "DELETE" });
  const g = await benchGraph(browser, daemon, graphWs);
  const graph = await daemon.api(`/api/v1/workspaces/${graphWs.id}/git/graph?limit=300&skip=0`);
  console.log(`commit graph of ${graph.nodes.length} commits, ${graph.max_lanes} lanes, ${rounds} rounds (median; ours vs plain table)`);
  line("git mode until painted", median(g.ours), median(g.plain));
} finally {
  await cleanup.run();
}

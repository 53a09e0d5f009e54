import { beforeEach, describe, expect, it } from "vitest";
import { installFakeFetch, jsonResponse } from "../test/fakeFetch";
import { errorMessage } from "../shared/errorMessage";
import { ApiError, DaemonUnreachableError, UnreadableAnswerError } from "./apiError";
import { DaemonClient } from "./daemonClient";
import { listingCut } from "./listingCut";

const BASE = "http://127.0.0.1:7420";

describe("DaemonClient requests", () => {
  let client: DaemonClient;
  beforeEach(() => {
    client = new DaemonClient();
    client.configure({ baseUrl: BASE, wsUrl: "", token: "tok" });
  });

  // Each call and the address it must produce (path and query exactly as sent).
  const cases: Array<[string, (c: DaemonClient) => Promise<unknown>, string, string]> = [
    [
      "readFile encodes the path as one component",
      (c) => c.readFile("ws", "docs/read me.md"),
      "GET",
      "/api/v1/workspaces/ws/file?path=docs%2Fread%20me.md",
    ],
    [
      "getGitDiff form-encodes its query",
      (c) => c.getGitDiff("ws", "docs/read me.md"),
      "GET",
      "/api/v1/workspaces/ws/git/diff?path=docs%2Fread+me.md",
    ],
    [
      "getGitDiff keeps the parameter order and skips empty ones",
      (c) => c.getGitDiff("ws", "a.ts", { commitSha: "abc", scope: "head", baseline: "", staged: false }),
      "GET",
      "/api/v1/workspaces/ws/git/diff?path=a.ts&staged=false&scope=head&commit_sha=abc",
    ],
    ["browseHostDir of blanks sends no query", (c) => c.browseHostDir("   "), "GET", "/api/v1/fs/browse"],
    [
      "browseHostDir with hidden folders only",
      (c) => c.browseHostDir("", true),
      "GET",
      "/api/v1/fs/browse?include_hidden=true",
    ],
    [
      "browseHostDir trims and form-encodes",
      (c) => c.browseHostDir(" ~/my code ", true),
      "GET",
      "/api/v1/fs/browse?path=%7E%2Fmy+code&include_hidden=true",
    ],
    [
      "getFileTree writes the flag out",
      (c) => c.getFileTree("ws", false),
      "GET",
      "/api/v1/workspaces/ws/tree?include_hidden=false",
    ],
    [
      "getCommitGraph defaults",
      (c) => c.getCommitGraph("ws"),
      "GET",
      "/api/v1/workspaces/ws/git/graph?limit=300&skip=0",
    ],
    [
      "getReviewOverview defaults to HEAD",
      (c) => c.getReviewOverview("ws"),
      "GET",
      "/api/v1/workspaces/ws/review/overview?baseline=HEAD",
    ],
    [
      "getReviewOverview encodes the baseline",
      (c) => c.getReviewOverview("ws", "origin/main~1"),
      "GET",
      "/api/v1/workspaces/ws/review/overview?baseline=origin%2Fmain~1",
    ],
    ["listReviewNotes without a filter", (c) => c.listReviewNotes("ws"), "GET", "/api/v1/workspaces/ws/review/notes"],
    [
      "listReviewNotes with both filters",
      (c) => c.listReviewNotes("ws", { status: "Open", filePath: "a b.ts" }),
      "GET",
      "/api/v1/workspaces/ws/review/notes?status=Open&file_path=a+b.ts",
    ],
    [
      "ids in paths are one component",
      (c) => c.getCommitDetail("w/s", "s ha"),
      "GET",
      "/api/v1/workspaces/w%2Fs/git/commits/s%20ha",
    ],
    [
      "note ids are encoded",
      (c) => c.deleteReviewNote("ws", "n?1"),
      "DELETE",
      "/api/v1/workspaces/ws/review/notes/n%3F1",
    ],
    ["terminal session ids are encoded", (c) => c.deleteTerminal("a/b"), "DELETE", "/api/v1/terminals/a%2Fb"],
    [
      "updateReviewNote is a PATCH",
      (c) => c.updateReviewNote("ws", "n1", { status: "Resolved" }),
      "PATCH",
      "/api/v1/workspaces/ws/review/notes/n1",
    ],
    [
      "writeFile is a PUT",
      (c) => c.writeFile("ws", { path: "a", content: "", expected_disk_hash: null, force: false }),
      "PUT",
      "/api/v1/workspaces/ws/file",
    ],
    [
      "hunkAction",
      (c) => c.hunkAction("ws", { path: "a", hunk_patch: "p", action: "Stage" }),
      "POST",
      "/api/v1/workspaces/ws/git/hunk-action",
    ],
  ];

  it.each(cases)("%s", async (_name, call, method, path) => {
    const { requests } = installFakeFetch([[/./, () => jsonResponse({})]]);
    // Only the address counts here; the answer's shape is tested below.
    await call(client).catch(() => undefined);
    expect(requests).toHaveLength(1);
    expect(requests[0].method).toBe(method);
    expect(requests[0].url).toBe(BASE + path);
  });

  it.each<[string, (c: DaemonClient) => Promise<unknown>, unknown]>([
    ["the tree", (c) => c.getFileTree("ws", false), []],
    ["the file list", (c) => c.listFlatFiles("ws"), ["a.ts"]],
    [
      "the search",
      (c) =>
        c.searchWorkspace("ws", {
          query: "x",
          is_regex: false,
          case_sensitive: false,
          include_hidden: false,
          max_results: 10,
        }),
      { query: "x", total_matches: 0, truncated: false, files: [] },
    ],
  ])("%s cut at a limit says so; a whole one does not", async (_what, call, body) => {
    const cutAnswer = () =>
      new Response(JSON.stringify(body), {
        headers: { "Content-Type": "application/json", "X-Lurvik-Truncated": "15000" },
      });
    installFakeFetch([[/./, cutAnswer]]);
    const cut = await call(client);
    expect(cut).toEqual(body);
    expect(listingCut(cut)).toBe(15000);
    installFakeFetch([[/./, () => jsonResponse(body)]]);
    expect(listingCut(await call(client))).toBeNull();
  });

  it("sends the token and a JSON content type only with a body", async () => {
    const { requests } = installFakeFetch([[/./, () => jsonResponse([])]]);
    await client.listWorkspaces();
    await client.createWorkspace({ root_path: "/r" }).catch(() => undefined);
    expect(requests[0].headers.get("Authorization")).toBe("Bearer tok");
    expect(requests[0].headers.has("Content-Type")).toBe(false);
    expect(requests[1].headers.get("Content-Type")).toBe("application/json");
    expect(requests[1].body).toBe('{"root_path":"/r"}');

    client.configure({ baseUrl: BASE, wsUrl: "", token: "" });
    await client.listWorkspaces();
    expect(requests[2].headers.has("Authorization")).toBe(false);
  });

  it("sends a new terminal's request as the wire record, every key written", async () => {
    const { requests } = installFakeFetch([[/./, () => jsonResponse({})]]);
    await client
      .createTerminal("ws", { cwd: null, title: null, cols: null, rows: 30, initial_command: "ls" })
      .catch(() => undefined);
    expect(requests[0].url).toContain("/api/v1/workspaces/ws/terminals");
    expect(requests[0].body).toBe('{"cwd":null,"title":null,"cols":null,"rows":30,"initial_command":"ls"}');
  });

  it("sends to the page's own origin before it is configured", async () => {
    const fresh = new DaemonClient();
    const { requests } = installFakeFetch([[/./, () => jsonResponse([])]]);
    await fresh.listWorkspaces();
    expect(requests[0].url).toBe("/api/v1/workspaces");
    expect(requests[0].headers.has("Authorization")).toBe(false);
  });
});

// Whatever answers in the daemon's place (another program on its port, a proxy's page) reaches
// no view: the request fails saying so.
describe("answers not shaped as the daemon's", () => {
  const status = { is_repo: true, branch: "main", head_sha: null, ahead: 0, behind: 0, staged: [], unstaged: [] };
  it.each<[string, (c: DaemonClient) => Promise<unknown>, () => Response, string]>([
    [
      "an empty object for a list",
      (c) => c.listWorkspaces(),
      () => jsonResponse({}),
      "the answer is an object, not a list",
    ],
    ["an empty object for a record", (c) => c.getGitStatus("w"), () => jsonResponse({}), "ahead is missing"],
    [
      "a record missing a field deep inside",
      (c) => c.getFileTree("w", false),
      () =>
        jsonResponse([
          {
            name: "src",
            path: "src",
            kind: "Directory",
            ignored: false,
            unreviewed_hunks: 0,
            children: [{ name: "a" }],
          },
        ]),
      "[0].children[0].ignored is missing",
    ],
    [
      "a field of the wrong kind",
      (c) => c.writeFile("w", { path: "a", content: "x", expected_disk_hash: null, force: false }),
      () => jsonResponse({ disk_hash: 7 }),
      "disk_hash is a number, not a string",
    ],
    ["a page that is not JSON", (c) => c.getHostInfo(), () => new Response("<html>hello</html>"), "it is not JSON"],
  ])("%s fails the request", async (_what, call, reply, fault) => {
    installFakeFetch([[/./, reply]]);
    const failure = await call(new DaemonClient()).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(UnreadableAnswerError);
    expect(errorMessage(failure, "Failed")).toBe(`The answer to Lurvik's request was not the daemon's (${fault}).`);
  });

  it("takes the daemon's own answers, extra fields and null children included", async () => {
    installFakeFetch([[/git\/status/, () => jsonResponse({ ...status, newer_field: 1 })]]);
    await expect(new DaemonClient().getGitStatus("w")).resolves.toMatchObject({ branch: "main" });
  });
});

describe("a withheld token", () => {
  it("sends nothing, by HTTP or socket, until the client is configured again", async () => {
    const client = new DaemonClient();
    client.configure({ baseUrl: BASE, wsUrl: "ws://127.0.0.1:7420/api/v1/ws?token=tok", token: "tok" });
    const { requests } = installFakeFetch([[/./, () => jsonResponse([])]]);
    client.withholdToken();
    await expect(
      client.writeFile("w", { path: "a.txt", content: "secret", expected_disk_hash: null, force: true }),
    ).rejects.toBeInstanceOf(DaemonUnreachableError);
    expect(client.getTerminalWsUrl("t1")).toBeNull();
    expect(requests).toHaveLength(0);
    client.configure({ baseUrl: BASE, wsUrl: "ws://127.0.0.1:7420/api/v1/ws?token=tok", token: "tok" });
    await client.listWorkspaces();
    expect(requests).toHaveLength(1);
    expect(client.getTerminalWsUrl("t1")).toContain("token=tok");
  });
});

describe("ApiError from refusals", () => {
  const cases: Array<[string, () => Response, number, string, string]> = [
    [
      "daemon error body",
      () => jsonResponse({ error: "workspace not found: x", code: "not_found" }, 404),
      404,
      "not_found",
      "workspace not found: x",
    ],
    ["HTML body", () => new Response("<html>oops</html>", { status: 500 }), 500, "http_error", "HTTP 500"],
    [
      "empty error keeps the default text",
      () => jsonResponse({ error: "", code: "conflict" }, 409),
      409,
      "conflict",
      "HTTP 409",
    ],
    [
      "error without code",
      () => jsonResponse({ error: "Cannot reach host" }, 502),
      502,
      "http_error",
      "Cannot reach host",
    ],
    ["JSON that is not an object", () => jsonResponse(["no"], 400), 400, "http_error", "HTTP 400"],
    [
      "refused token",
      () => jsonResponse({ error: "invalid authentication token", code: "unauthorized" }, 401),
      401,
      "unauthorized",
      "invalid authentication token",
    ],
  ];

  it.each(cases)("%s", async (_name, reply, status, code, message) => {
    installFakeFetch([[/./, reply]]);
    const client = new DaemonClient();
    const failure = await client.getHostInfo().then(
      () => null,
      (e: unknown) => e,
    );
    expect(failure).toBeInstanceOf(ApiError);
    expect(failure).toMatchObject({ status, code, message });
  });

  // The browser's own words for a request that got no answer ("Failed to fetch", "Load failed")
  // say nothing to a user: the page says the daemon is away, and for a change that nothing changed.
  it.each<[string, (client: DaemonClient) => Promise<unknown>, string]>([
    ["a read", (c) => c.getHostInfo(), "The Lurvik daemon is not reachable."],
    [
      "Stage All",
      (c) => c.stageFiles("w", { paths: ["a.txt"] }),
      "The Lurvik daemon is not reachable, so nothing was changed.",
    ],
    [
      "a save",
      (c) => c.writeFile("w", { path: "a.txt", content: "x", expected_disk_hash: null, force: false }),
      "The Lurvik daemon is not reachable, so nothing was changed.",
    ],
  ])("turns a transport failure of %s into the page's own error", async (_what, call, message) => {
    installFakeFetch([]);
    const failure = await call(new DaemonClient()).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(DaemonUnreachableError);
    expect(failure).not.toBeInstanceOf(ApiError);
    expect(failure).toMatchObject({ message });
    expect(errorMessage(failure, "Stage failed")).toBe(message);
  });
});

describe("configure", () => {
  it("strips one trailing slash and keeps socket bookkeeping only for the same daemon", () => {
    const client = new DaemonClient();
    client.configure({ baseUrl: "http://h:1//", wsUrl: "ws://h:1/api/v1/ws", token: "t" });
    expect(client.baseUrl).toBe("http://h:1/");
    expect(client.getConnectionInfo()).toEqual({
      baseUrl: "http://h:1/",
      transportBaseUrl: "http://h:1/",
      hasToken: true,
    });

    client.events.lastSeenSeq = 41;
    client.events.activeWorkspaceId = "ws";
    client.configure({ baseUrl: "http://h:1//", wsUrl: "ws://h:1/api/v1/ws", token: "t" });
    expect(client.events.lastSeenSeq).toBe(41);
    client.configure({ baseUrl: "http://h:1//", wsUrl: "ws://h:1/api/v1/ws", token: "other" });
    expect(client.events.lastSeenSeq).toBe(0);
    expect(client.events.activeWorkspaceId).toBeNull();
  });

  it("reports the display URL of a tunnelled daemon", () => {
    const client = new DaemonClient();
    client.configure({
      baseUrl: "http://127.0.0.1:5000/",
      wsUrl: "",
      token: "",
      displayBaseUrl: "http://100.64.0.9:7420/",
    });
    expect(client.getConnectionInfo()).toEqual({
      baseUrl: "http://100.64.0.9:7420",
      transportBaseUrl: "http://127.0.0.1:5000",
      hasToken: false,
    });
  });
});

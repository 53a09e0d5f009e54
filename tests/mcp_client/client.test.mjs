// Drives lurvik-daemon's agent bridge with the official MCP client: over standard input
// and output through `lurvik-daemon --mcp`, then straight over HTTP with the bearer token.
//
// Environment:
//   LURVIK_DAEMON_EXE     the lurvik-daemon executable (required)
//   LURVIK_MCP_DATA_DIR   a prepared data directory whose daemon.json names a running
//                         daemon; without it a fresh one is made and the bridge starts
//                         the daemon itself on a free port (stopped again at the end)
//   LURVIK_MCP_PORT       the --port handed to the bridge (default: a free port)
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const catalogue = JSON.parse(
  fs.readFileSync(path.join(here, '..', '..', 'daemon', 'src', 'mcp', 'testdata', 'mcp_tool_catalogue.json'), 'utf8'));

const exe = process.env.LURVIK_DAEMON_EXE;
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'lurvik-mcp-client-'));
const ownDaemon = !process.env.LURVIK_MCP_DATA_DIR;
const dataDir = process.env.LURVIK_MCP_DATA_DIR ?? path.join(scratch, 'data');

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// A repository with one committed file and a change to it.
function makeRepository() {
  const repo = path.join(scratch, 'repo');
  fs.mkdirSync(repo);
  const git = (...args) => execFileSync('git', args, {
    cwd: repo,
    env: { ...process.env, GIT_CONFIG_GLOBAL: '/dev/null', GIT_CONFIG_NOSYSTEM: '1', GIT_AUTHOR_NAME: 't',
      GIT_AUTHOR_EMAIL: 't@e', GIT_COMMITTER_NAME: 't', GIT_COMMITTER_EMAIL: 't@e' },
    stdio: 'ignore',
  });
  git('init', '-q', '-b', 'main');
  fs.writeFileSync(path.join(repo, 'README.md'), 'hello lurvik\n');
  git('add', 'README.md');
  git('commit', '-q', '-m', 'first');
  fs.writeFileSync(path.join(repo, 'README.md'), 'hello lurvik\nsecond line\n');
  return fs.realpathSync(repo);
}

function readDaemonInfo() {
  return JSON.parse(fs.readFileSync(path.join(dataDir, 'daemon.json'), 'utf8'));
}

after(() => {
  if (ownDaemon) {
    try {
      process.kill(readDaemonInfo().pid, 'SIGINT');
    } catch {
      // not started, or gone already
    }
  }
  fs.rmSync(scratch, { recursive: true, force: true });
});

// Lists the tools and calls each one; every result must pass the client's own schema
// checks and carry a JSON text.
async function exercise(client, repo) {
  assert.deepEqual(await client.ping(), {});

  const { tools } = await client.listTools();
  assert.deepEqual(tools.map((t) => t.name), catalogue.map((t) => t.name));
  for (const [i, tool] of tools.entries()) {
    assert.equal(tool.description, catalogue[i].description);
    assert.deepEqual(tool.inputSchema, catalogue[i].inputSchema);
  }

  const call = async (name, args) => {
    const result = await client.callTool({ name, arguments: args });
    assert.equal(result.isError, false, `${name}: ${JSON.stringify(result.content)}`);
    assert.equal(result.content.length, 1);
    assert.equal(result.content[0].type, 'text');
    return JSON.parse(result.content[0].text);
  };

  const opened = await call('lurvik_open_workspace', { root_path: repo, switch_ui: true, mode: 'review' });
  assert.equal(opened.root_path, repo);
  const listed = await call('lurvik_list_workspaces', {});
  assert.ok(listed.workspaces.some((w) => w.id === opened.id));
  const context = await call('lurvik_get_active_context', {});
  assert.equal(typeof context.has_live_client, 'boolean');
  await call('lurvik_reveal_file', { file_path: 'README.md', line: 1, workspace_id: opened.id });
  await call('lurvik_focus_review', { file_path: 'README.md', baseline_ref: 'HEAD' });
  const overview = await call('lurvik_get_review_overview', { workspace_id: opened.id });
  assert.equal(overview.workspace_id, opened.id);
  const added = await call('lurvik_add_review_note', { file_path: 'README.md', line_number: 2, body: 'why a second line?' });
  assert.equal(added.created, true);
  const notes = await call('lurvik_list_review_notes', { status: 'All' });
  assert.ok(notes.notes.some((n) => n.id === added.note.id));
  const resolved = await call('lurvik_resolve_review_note', { note_id: added.note.id, resolution_note: 'explained' });
  assert.equal(resolved.note.status, 'Resolved');
  const found = await call('lurvik_search', { query: 'hello', max_results: 10 });
  assert.equal(found.result.query, 'hello');

  const outside = await client.callTool({ name: 'lurvik_focus_review', arguments: { file_path: '../../../etc/passwd' } });
  assert.equal(outside.isError, true, 'a path outside the workspace is refused');

  const failed = await client.callTool({ name: 'lurvik_resolve_review_note', arguments: {} });
  assert.equal(failed.isError, true);
  assert.deepEqual(failed.content, [{ type: 'text', text: 'Error: note_id is required' }]);
}

test('an MCP client uses every tool through the stdio bridge and over HTTP', { skip: !exe && 'LURVIK_DAEMON_EXE not set' },
  async () => {
    const repo = makeRepository();
    const port = process.env.LURVIK_MCP_PORT ?? String(await freePort());

    const stdioClient = new Client({ name: 'lurvik-test', version: '1.0.0' });
    await stdioClient.connect(new StdioClientTransport({
      command: exe, args: ['--mcp', '--data-dir', dataDir, '--port', port], stderr: 'inherit',
    }));
    try {
      await exercise(stdioClient, repo);
    } finally {
      await stdioClient.close();
    }

    const info = readDaemonInfo();
    const host = info.bind === '0.0.0.0' || info.bind === '::' ? '127.0.0.1' : info.bind;
    const token = fs.readFileSync(path.join(dataDir, 'auth.token'), 'utf8').trim();
    const httpClient = new Client({ name: 'lurvik-test', version: '1.0.0' });
    await httpClient.connect(new StreamableHTTPClientTransport(new URL(`http://${host}:${info.port}/api/v1/mcp`), {
      requestInit: { headers: { Authorization: `Bearer ${token}` } },
    }));
    try {
      await exercise(httpClient, repo);
    } finally {
      await httpClient.close();
    }

    // A batch is answered request by request, in a form the client's transport reads.
    const batch = new StreamableHTTPClientTransport(new URL(`http://${host}:${info.port}/api/v1/mcp`), {
      requestInit: { headers: { Authorization: `Bearer ${token}` } },
    });
    const received = [];
    batch.onmessage = (message) => received.push(message);
    await batch.start();
    try {
      await batch.send([
        { jsonrpc: '2.0', id: 101, method: 'ping' },
        { jsonrpc: '2.0', method: 'notifications/initialized' },
        { jsonrpc: '2.0', id: 102, method: 'tools/list' },
      ]);
      assert.deepEqual(received.map((m) => m.id), [101, 102]);
      assert.equal(received[1].result.tools.length, 10);
    } finally {
      await batch.close();
    }
  });

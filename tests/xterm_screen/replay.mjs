// Replays terminal output into a headless xterm.js and prints what the screen shows.
// Usage: node replay.mjs INPUT.json, where INPUT holds {cols, rows, frames: [[byte, ...], ...]},
// one entry per WebSocket output frame, written to the terminal one at a time.
// Prints {lines: [...], cursorX, cursorY} as JSON (lines without trailing blanks).
import { readFileSync } from 'node:fs';
import headless from '@xterm/headless';

const { Terminal } = headless;
const input = JSON.parse(readFileSync(process.argv[2], 'utf8'));
const term = new Terminal({ cols: input.cols, rows: input.rows, allowProposedApi: true });
for (const frame of input.frames) {
  await new Promise((done) => term.write(Uint8Array.from(frame), done));
}
const buffer = term.buffer.active;
const lines = [];
for (let y = 0; y < term.rows; y++) {
  lines.push(buffer.getLine(buffer.baseY + y)?.translateToString(true) ?? '');
}
process.stdout.write(JSON.stringify({ lines, cursorX: buffer.cursorX, cursorY: buffer.cursorY }) + '\n');
term.dispose();

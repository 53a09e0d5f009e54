// The desktop bridge against desktop/page_contract.json: the commands the desktop answers,
// with their arguments and answers, and the events it sends, written and checked by the
// desktop's tests (desktop/src/shell/page_contract_test.cpp). A command, argument or event
// renamed on either side fails one side's tests.
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import ts from "typescript";
import { describe, expect, it } from "vitest";
import type { ShortcutState } from "./shortcutActions";
import { COMMANDS } from "./commandRegistry";
import { menuCommandAction } from "./menuCommandAction";
import type { Bridge } from "../bridge/bridge";
import { createDesktopBridge } from "../bridge/desktopBridge";
import type { DesktopEvent, DesktopTransport } from "../bridge/desktopTransport";

type Shape =
  | string
  | null
  | { nullable: Shape }
  | { array: Shape }
  | { enum: string; variants: string[] }
  | { record: string; fields: Record<string, Shape>; may_be_missing: string[] };

interface Contract {
  commands: Record<string, { args: Shape; answer: Shape }>;
  events: Record<string, { payload: Shape }>;
}

const here = dirname(fileURLToPath(import.meta.url));
const contract = JSON.parse(
  readFileSync(join(here, "..", "..", "..", "desktop", "page_contract.json"), "utf8"),
) as Contract;

// Why `value` does not have `shape`, or null when it has.
function misfit(value: unknown, shape: Shape, at: string): string | null {
  if (shape === null) return value === undefined || value === null ? null : `${at}: takes no arguments`;
  if (typeof shape === "string") {
    const ok = shape === "null" ? value === null || value === undefined : shape === "any" || typeof value === shape;
    return ok ? null : `${at}: ${JSON.stringify(value)} is not a ${shape}`;
  }
  if ("nullable" in shape) return value === null ? null : misfit(value, shape.nullable, at);
  if ("array" in shape) {
    if (!Array.isArray(value)) return `${at}: not an array`;
    for (const [i, element] of value.entries()) {
      const why = misfit(element, shape.array, `${at}[${i}]`);
      if (why) return why;
    }
    return null;
  }
  if ("enum" in shape)
    return shape.variants.includes(value as string) ? null : `${at}: ${String(value)} is no ${shape.enum}`;
  if (typeof value !== "object" || value === null) return `${at}: not a ${shape.record} object`;
  const object = value as Record<string, unknown>;
  for (const key of Object.keys(object))
    if (!(key in shape.fields)) return `${at}: ${shape.record} has no field ${key}`;
  for (const [key, field] of Object.entries(shape.fields)) {
    if (!(key in object) || object[key] === undefined) {
      if (shape.may_be_missing.includes(key)) continue;
      return `${at}: ${shape.record} needs ${key}`;
    }
    const why = misfit(object[key], field, `${at}.${key}`);
    if (why) return why;
  }
  return null;
}

// A value of the shape, as the desktop would answer.
function sample(shape: Shape): unknown {
  if (shape === null || shape === "null") return null;
  if (typeof shape === "string") return shape === "number" ? 1 : shape === "boolean" ? true : "text";
  if ("nullable" in shape) return null;
  if ("array" in shape) return [sample(shape.array)];
  if ("enum" in shape) return shape.variants[0];
  return Object.fromEntries(Object.entries(shape.fields).map(([key, field]) => [key, sample(field)]));
}

// A desktop that answers every command with a value of its contract's answer and records
// what the bridge invokes and listens for.
function recordingShell() {
  const invoked: Array<{ command: string; args: unknown }> = [];
  const listeners = new Map<string, (event: DesktopEvent) => void>();
  const shell: DesktopTransport = {
    invoke: async (command, args) => {
      invoked.push({ command, args });
      const entry = contract.commands[command];
      if (!entry) throw new Error(`command ${command} not found`);
      return sample(entry.answer);
    },
    listen: async (event, handler) => {
      listeners.set(event, handler);
      return () => listeners.delete(event);
    },
    // The injected script listens for the theme's event (checked on the desktop's side).
    onThemeChanged: async (handler) => {
      listeners.set("window-theme-changed", handler as (event: DesktopEvent) => void);
      return () => listeners.delete("window-theme-changed");
    },
    openDialog: async () => null,
  };
  return { shell, invoked, listeners };
}

// Every function of the bridge, called as the page calls it.
const calls: Record<string, (b: Bridge) => unknown> = {
  getConnectionConfig: (b) => b.getConnectionConfig(),
  getConnectionConfigNow: (b) => b.getConnectionConfig({ retryNow: true }),
  getLocalHostStatus: (b) => b.getLocalHostStatus!(),
  setLocalHostNetworkMode: (b) => b.setLocalHostNetworkMode!("lan"),
  discoverTailscalePeers: (b) => b.discoverTailscalePeers!(),
  openRemoteTunnel: (b) => b.openRemoteTunnel!("http://100.64.0.2:7420"),
  setAppearanceMode: (b) => b.setAppearanceMode("system"),
  onSystemThemeChanged: (b) => b.onSystemThemeChanged(() => {}),
  setLiquidGlass: (b) => b.setLiquidGlass(true, false),
  pickWorkspaceDirectory: (b) => b.pickWorkspaceDirectory!(),
  onMenuCommand: (b) => b.onMenuCommand(() => {}),
  checkForUpdates: (b) => b.checkForUpdates!(),
  installUpdate: (b) => b.installUpdate!(),
  openTerminalWindow: (b) =>
    b.openTerminalWindow!({ workspaceId: "w", sessionId: "s", workspaceName: "repo", isDark: true }),
  openTerminalWindowBare: (b) => b.openTerminalWindow!({ workspaceId: "w", isDark: false }),
  closeTerminalWindow: (b) => b.closeTerminalWindow!({ workspaceId: "w", sessionId: "s" }),
  closeTerminalWindowBare: (b) => b.closeTerminalWindow!(),
  onTerminalWindowEvent: (b) => b.onTerminalWindowEvent!(() => {}),
  handTypedKeys: (b) => b.handTypedKeys!([{ data: "ls", paste: false }]),
  handTypedKeysDropped: (b) => b.handTypedKeys!(null),
  onTypedKeys: (b) => b.onTypedKeys!(() => {}),
  getScreenReaderEnabled: (b) => b.getScreenReaderEnabled!(),
  onScreenReaderChanged: (b) => b.onScreenReaderChanged!(() => {}),
  onCloseRequested: (b) => b.onCloseRequested!(() => {}),
  answerCloseRequest: (b) => b.answerCloseRequest!(["src/a.ts"]),
  onSaveAllRequested: (b) => b.onSaveAllRequested!(() => {}),
  answerSaveAll: (b) => b.answerSaveAll!("src/a.ts: no room"),
  answerSaveAllDone: (b) => b.answerSaveAll!(null),
};

async function exerciseBridge() {
  const recorded = recordingShell();
  const bridge = createDesktopBridge(recorded.shell);
  for (const call of Object.values(calls)) {
    try {
      await call(bridge);
    } catch {
      // A command the desktop does not know: the commands' test names it.
    }
  }
  await Promise.resolve();
  return { bridge, ...recorded };
}

// The type each `invoke<T>("command")` of desktopBridge.ts reads its answer as, and each
// `listen("event", ...)` its payload (`event.payload as T`).
function declaredAnswers() {
  const fileName = join(here, "..", "bridge", "desktopBridge.ts");
  const program = ts.createProgram([fileName], { strict: true, noEmit: true, skipLibCheck: true, types: [] });
  const checker = program.getTypeChecker();
  const answers = new Map<string, ts.Type>();
  const payloads = new Map<string, ts.Type>();
  const payloadCast = (node: ts.Node): ts.Type | undefined => {
    if (
      ts.isAsExpression(node) &&
      ts.isPropertyAccessExpression(node.expression) &&
      node.expression.name.text === "payload"
    )
      return checker.getTypeFromTypeNode(node.type);
    return ts.forEachChild(node, payloadCast);
  };
  const visit = (node: ts.Node) => {
    if (
      ts.isCallExpression(node) &&
      ts.isPropertyAccessExpression(node.expression) &&
      node.expression.name.text === "listen" &&
      node.arguments.length === 2 &&
      ts.isStringLiteral(node.arguments[0])
    ) {
      const cast = payloadCast(node.arguments[1]);
      if (cast) payloads.set(node.arguments[0].text, cast);
    }
    if (
      ts.isCallExpression(node) &&
      ts.isIdentifier(node.expression) &&
      node.expression.text === "invoke" &&
      node.typeArguments?.length === 1 &&
      node.arguments.length > 0 &&
      ts.isStringLiteral(node.arguments[0])
    ) {
      answers.set(node.arguments[0].text, checker.getTypeFromTypeNode(node.typeArguments[0]));
    }
    ts.forEachChild(node, visit);
  };
  visit(program.getSourceFile(fileName)!);
  return { checker, answers, payloads };
}

// Why the TypeScript type cannot read an answer of `shape`, or null when it can. The type
// may declare more than the desktop sends (fields the page adds itself), never less.
function unreadable(checker: ts.TypeChecker, type: ts.Type, shape: Shape, at: string): string | null {
  if (type.flags & (ts.TypeFlags.Any | ts.TypeFlags.Unknown)) return null;
  const present = type.isUnion()
    ? type.types.filter((t) => !(t.flags & (ts.TypeFlags.Null | ts.TypeFlags.Undefined)))
    : [type];
  if (shape === null || shape === "null") return null;
  if (typeof shape === "object" && "nullable" in shape) {
    const nullable = type.isUnion() && type.types.some((t) => t.flags & ts.TypeFlags.Null);
    const optional = type.isUnion() && type.types.some((t) => t.flags & ts.TypeFlags.Undefined);
    if (!nullable && !optional) return `${at}: ${checker.typeToString(type)} does not allow null`;
    return unreadable(checker, present.length === 1 ? present[0] : type, shape.nullable, at);
  }
  const single = present.length === 1 ? present[0] : type;
  const kind = (flag: ts.TypeFlags, literal: ts.TypeFlags) =>
    present.every((t) => t.flags & (flag | literal))
      ? null
      : `${at}: ${checker.typeToString(type)} is not a ${String(shape)}`;
  if (shape === "string" || (typeof shape === "object" && "enum" in shape))
    return kind(ts.TypeFlags.String, ts.TypeFlags.StringLiteral);
  if (shape === "number") return kind(ts.TypeFlags.Number, ts.TypeFlags.NumberLiteral);
  if (shape === "boolean") return kind(ts.TypeFlags.Boolean, ts.TypeFlags.BooleanLiteral);
  if (typeof shape === "string") return null;
  if ("array" in shape) {
    if (!checker.isArrayType(single)) return `${at}: ${checker.typeToString(type)} is not an array`;
    return unreadable(checker, checker.getTypeArguments(single as ts.TypeReference)[0], shape.array, `${at}[]`);
  }
  for (const [name, field] of Object.entries(shape.fields)) {
    const property = single.getProperty(name);
    if (!property) return `${at}: ${checker.typeToString(single)} has no field ${name}`;
    const declaration = property.valueDeclaration ?? property.declarations?.[0];
    const why = unreadable(checker, checker.getTypeOfSymbolAtLocation(property, declaration!), field, `${at}.${name}`);
    if (why) return why;
  }
  return null;
}

describe("the desktop bridge against the page contract", () => {
  it("calls every function of the bridge here", async () => {
    const { bridge } = await exerciseBridge();
    const functions = Object.entries(bridge)
      .filter(([, value]) => typeof value === "function")
      .map(([name]) => name);
    const called = new Set(Object.keys(calls).map((name) => name.replace(/Bare$/, "")));
    expect(functions.filter((name) => !called.has(name))).toEqual([]);
  });

  it("invokes exactly the desktop's commands, with their arguments", async () => {
    const { invoked } = await exerciseBridge();
    expect([...new Set(invoked.map((i) => i.command))].sort()).toEqual(Object.keys(contract.commands).sort());
    for (const { command, args } of invoked) {
      expect(misfit(args, contract.commands[command].args, command)).toBeNull();
    }
  });

  it("reads every answer with the fields the desktop sends", () => {
    const { checker, answers } = declaredAnswers();
    expect([...answers.keys()].sort()).toEqual(Object.keys(contract.commands).sort());
    for (const [command, type] of answers) {
      expect(unreadable(checker, type, contract.commands[command].answer, command)).toBeNull();
    }
  });

  it("reads the events' payloads with the fields the desktop sends", () => {
    const { checker, payloads } = declaredAnswers();
    expect(payloads.size).toBeGreaterThan(0);
    for (const [event, type] of payloads) {
      expect(contract.events[event], event).toBeDefined();
      expect(unreadable(checker, type, contract.events[event].payload, event)).toBeNull();
    }
  });

  it("listens for exactly the desktop's events and reads their payloads", async () => {
    const { listeners } = await exerciseBridge();
    expect([...listeners.keys()].sort()).toEqual(Object.keys(contract.events).sort());
    for (const [event, { payload }] of Object.entries(contract.events)) {
      expect(() => listeners.get(event)!({ payload: sample(payload) })).not.toThrow();
    }
    const themes = contract.events["window-theme-changed"].payload as { variants: string[] };
    const seen: string[] = [];
    const { shell, listeners: live } = recordingShell();
    createDesktopBridge(shell).onSystemThemeChanged((theme) => seen.push(theme));
    await Promise.resolve();
    await Promise.resolve();
    for (const theme of themes.variants) live.get("window-theme-changed")!({ payload: theme });
    expect(seen).toEqual(themes.variants);
  });

  it("acts on every menu command the desktop sends, and on no other", () => {
    const ids = (contract.events["menu-command"].payload as { variants: string[] }).variants;
    const state: ShortcutState = {
      workspaceId: "w",
      mode: "code",
      bridgeKind: "desktop-shell",
      drawerOpen: false,
      focusInTerminal: false,
      focusedTerminalSessionId: null,
      focusedTabPath: "a.ts",
      reviewSelectedPath: null,
      hasOpenReviewNotes: false,
      targetEditable: false,
      targetInCodeEditor: false,
      textSelected: false,
    };
    expect(ids.filter((id) => menuCommandAction(id, state) === null)).toEqual([]);
    // The desktop closes a window itself.
    const handled = COMMANDS.flatMap((c) => (c.menu !== undefined && c.id !== "close_window" ? [c.id] : [])).sort();
    expect(handled).toEqual([...ids].sort());
  });
});

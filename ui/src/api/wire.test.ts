// wire.ts against the daemon's records: protocol/wire_schema.json holds the JSON shape of
// every record, written and checked by the daemon's protocol tests. Each type wire.ts
// exports under a record's name must have that record's shape, fields nested inline
// included; records the page never reads or writes are listed below.
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import ts from "typescript";
import { describe, expect, it } from "vitest";

// Query strings the client builds from plain arguments, and the REST resize the page does
// not use (it resizes over the terminal socket).
const notInWireTs = new Set(["BrowseQuery", "FileQuery", "TreeQuery", "ResizeTerminalReq"]);

type Shape =
  | string
  | { nullable: Shape }
  | { array: Shape }
  | { enum: string; variants: string[] }
  | { record: string; fields: Record<string, Shape>; may_be_missing: string[] }
  | { ref: string }
  | { union: string; variants: Record<string, Shape | null> };

// The shape of a TypeScript type, in the same terms.
type TsShape =
  | string
  | { nullable: TsShape }
  | { array: TsShape }
  | { literals: string[] }
  | { object: string; fields: Record<string, TsShape>; optional: string[] }
  | { ref: string }
  | { tagged: Record<string, TsShape | null> }
  | { unsupported: string };

const here = dirname(fileURLToPath(import.meta.url));
const wirePath = join(here, "wire.ts");
const schemaPath = join(here, "..", "..", "..", "protocol", "wire_schema.json");

// `text`: the file's content, if not the one on disk.
function exportedShapes(fileName: string, text?: string): Map<string, TsShape> {
  const options = { strict: true, noEmit: true, skipLibCheck: true, types: [] };
  const host = ts.createCompilerHost(options);
  const readSource = host.getSourceFile.bind(host);
  host.getSourceFile = (name, language, ...rest) =>
    name === fileName && text !== undefined
      ? ts.createSourceFile(name, text, language)
      : readSource(name, language, ...rest);
  const program = ts.createProgram([fileName], options, host);
  const checker = program.getTypeChecker();
  const source = program.getSourceFile(fileName)!;
  const open: ts.Type[] = [];

  const describe = (type: ts.Type): TsShape => {
    if (type.flags & ts.TypeFlags.String) return "string";
    if (type.flags & ts.TypeFlags.Number) return "number";
    if (type.flags & ts.TypeFlags.Boolean) return "boolean";
    if (type.flags & (ts.TypeFlags.Any | ts.TypeFlags.Unknown)) return "any";
    if (type.isUnion()) return describeUnion(type.types);
    if (type.flags & ts.TypeFlags.StringLiteral) return { literals: [(type as ts.StringLiteralType).value] };
    if (checker.isArrayType(type)) return { array: describe(checker.getTypeArguments(type as ts.TypeReference)[0]) };
    if (type.flags & ts.TypeFlags.Object) return describeObject(type);
    return { unsupported: checker.typeToString(type) };
  };

  const describeUnion = (members: readonly ts.Type[]): TsShape => {
    const rest = members.filter((t) => !(t.flags & (ts.TypeFlags.Null | ts.TypeFlags.Undefined)));
    const nullable = members.some((t) => t.flags & ts.TypeFlags.Null);
    let shape: TsShape;
    if (rest.length > 0 && rest.every((t) => t.flags & ts.TypeFlags.BooleanLiteral)) shape = "boolean";
    else if (rest.length > 0 && rest.every((t) => t.flags & ts.TypeFlags.StringLiteral))
      shape = { literals: rest.map((t) => (t as ts.StringLiteralType).value).sort() };
    else if (rest.length > 1 && rest.every((t) => tagOf(t) !== undefined)) shape = describeTagged(rest);
    else if (rest.length === 1) shape = describe(rest[0]);
    else shape = { unsupported: rest.map((t) => checker.typeToString(t)).join(" | ") };
    return nullable ? { nullable: shape } : shape;
  };

  const propertyType = (symbol: ts.Symbol): ts.Type => checker.getTypeOfSymbolAtLocation(symbol, source);
  const presentType = (symbol: ts.Symbol): ts.Type | undefined => {
    const type = propertyType(symbol);
    const kept = type.isUnion() ? type.types.filter((t) => !(t.flags & ts.TypeFlags.Undefined)) : [type];
    return kept.length === 0 || (kept.length === 1 && kept[0].flags & ts.TypeFlags.Undefined) ? undefined : type;
  };

  const tagOf = (type: ts.Type): string | undefined => {
    const tag = type.getProperty("type");
    const tagType = tag && propertyType(tag);
    return tagType && tagType.flags & ts.TypeFlags.StringLiteral ? (tagType as ts.StringLiteralType).value : undefined;
  };

  const describeTagged = (members: ts.Type[]): TsShape => {
    const variants: Record<string, TsShape | null> = {};
    for (const member of members) {
      const payload = member.getProperty("payload");
      const payloadType = payload && presentType(payload);
      variants[tagOf(member)!] = payloadType ? describe(payloadType) : null;
    }
    return { tagged: variants };
  };

  const describeObject = (type: ts.Type): TsShape => {
    const name = type.aliasSymbol?.name ?? type.getSymbol()?.name ?? "";
    if (open.includes(type)) return { ref: name };
    open.push(type);
    const fields: Record<string, TsShape> = {};
    const optional: string[] = [];
    for (const property of checker.getPropertiesOfType(type)) {
      const present = presentType(property);
      if (!present) continue;
      fields[property.name] = describe(present);
      if (property.flags & ts.SymbolFlags.Optional) optional.push(property.name);
    }
    open.pop();
    return { object: name, fields, optional };
  };

  const shapes = new Map<string, TsShape>();
  for (const statement of source.statements) {
    if (!ts.isInterfaceDeclaration(statement) && !ts.isTypeAliasDeclaration(statement)) continue;
    const symbol = checker.getSymbolAtLocation(statement.name)!;
    shapes.set(statement.name.text, describe(checker.getDeclaredTypeOfSymbol(symbol)));
  }
  return shapes;
}

// Differences between a record's shape and its declaration, each with the path that differs.
function compare(want: Shape, got: TsShape, path: string, reached: Set<string>, out: string[]): void {
  const differ = (what: string) => out.push(`${path}: ${what}`);
  const show = (shape: TsShape) => JSON.stringify(shape).slice(0, 120);
  if (typeof want === "string") {
    // A string field may be declared as the set of texts the daemon sends.
    if (want === "string" && typeof got === "object" && "literals" in got) return;
    if (got !== want) differ(`expected ${want}, declared ${show(got)}`);
    return;
  }
  if ("nullable" in want) {
    if (typeof got === "object" && "nullable" in got) compare(want.nullable, got.nullable, path, reached, out);
    else differ(`expected a value or null, declared ${show(got)}`);
    return;
  }
  if ("array" in want) {
    if (typeof got === "object" && "array" in got) compare(want.array, got.array, `${path}[]`, reached, out);
    else differ(`expected a list, declared ${show(got)}`);
    return;
  }
  if ("enum" in want) {
    reached.add(want.enum);
    if (typeof got === "object" && "literals" in got) {
      if (JSON.stringify(got.literals) !== JSON.stringify(want.variants))
        differ(`expected ${want.enum} (${want.variants.join(" | ")}), declared ${got.literals.join(" | ")}`);
    } else differ(`expected ${want.enum}, declared ${show(got)}`);
    return;
  }
  if ("ref" in want) {
    if (!(typeof got === "object" && "ref" in got && got.ref === want.ref))
      differ(`expected ${want.ref} itself, declared ${show(got)}`);
    return;
  }
  if ("record" in want) {
    reached.add(want.record);
    if (!(typeof got === "object" && "object" in got)) {
      differ(`expected record ${want.record}, declared ${show(got)}`);
      return;
    }
    for (const [field, shape] of Object.entries(want.fields)) {
      if (!(field in got.fields)) differ(`field \`${field}\` of ${want.record} is not declared`);
      else compare(shape, got.fields[field], `${path}.${field}`, reached, out);
    }
    for (const field of Object.keys(got.fields))
      if (!(field in want.fields)) differ(`field \`${field}\` is declared but ${want.record} has none`);
    for (const field of got.optional)
      if (field in want.fields && !want.may_be_missing.includes(field))
        differ(`field \`${field}\` is declared optional but ${want.record} always has it`);
    return;
  }
  reached.add(want.union);
  if (!(typeof got === "object" && "tagged" in got)) {
    differ(`expected the tagged union ${want.union}, declared ${show(got)}`);
    return;
  }
  const tags = (v: object) => Object.keys(v).sort().join(", ");
  if (tags(want.variants) !== tags(got.tagged))
    differ(`expected the variants ${tags(want.variants)}, declared ${tags(got.tagged)}`);
  for (const [tag, payload] of Object.entries(want.variants)) {
    if (!(tag in got.tagged)) continue;
    const declared = got.tagged[tag];
    if (payload === null) {
      if (declared !== null) differ(`variant ${tag} has no payload, declared ${show(declared)}`);
    } else if (declared === null) differ(`variant ${tag} has a payload, declared none`);
    else compare(payload, declared, `${path}<${tag}>`, reached, out);
  }
}

function wireDifferences(schema: Record<string, Shape>, declared: Map<string, TsShape>): string[] {
  const out: string[] = [];
  const reached = new Set<string>();
  for (const [name, shape] of Object.entries(schema)) {
    const got = declared.get(name);
    if (got) compare(shape, got, name, reached, out);
  }
  for (const name of Object.keys(schema)) {
    if (declared.has(name) || reached.has(name)) {
      if (notInWireTs.has(name))
        out.push(`${name} is in wire.ts: take it off the list of records the page does not use`);
    } else if (!notInWireTs.has(name)) out.push(`${name} is not in wire.ts, neither by name nor inside another type`);
  }
  return out;
}

describe("wire.ts", () => {
  const schema = JSON.parse(readFileSync(schemaPath, "utf8")) as Record<string, Shape>;

  it("declares every daemon record with the record's fields, kinds and variants", () => {
    expect(Object.keys(schema).length).toBeGreaterThan(50);
    expect(wireDifferences(schema, exportedShapes(wirePath))).toEqual([]);
  });

  // The comparison itself finds each kind of drift.
  it.each([
    [
      "a field renamed",
      "export interface CommitReq { message: string; amend_it: boolean }",
      ["not declared", "declared but"],
    ],
    [
      "a kind changed",
      "export interface CommitReq { message: string; amend: number }",
      ["CommitReq.amend: expected boolean"],
    ],
    [
      "null left out",
      "export interface CommitResp { sha: string | null }",
      ["CommitResp.sha: expected string, declared"],
    ],
    [
      "a variant missing",
      'export interface DiffLine { kind: "Context" | "Addition"; old_lineno: number | null; new_lineno: number | null; content: string }',
      ["DiffLine.kind: expected DiffLineKind"],
    ],
    [
      "an optional field the daemon always sends",
      "export interface CommitResp { sha?: string }",
      ["declared optional"],
    ],
    [
      "a union payload changed",
      'export type TerminalServerFrame = { type: "Meta"; payload: { session: string } } | { type: "Exit"; payload: { exit_code: number | null } } | { type: "Pong" }',
      ["TerminalServerFrame<Meta>.session: expected record"],
    ],
  ])("reports %s", (_name, replacement, expected) => {
    const subjectName = /(?:interface|type) (\w+)/.exec(replacement)![1];
    const original = readFileSync(wirePath, "utf8");
    const declaration = new RegExp(`export (?:interface|type) ${subjectName}\\b[\\s\\S]*?(?:\\n}\\n|;\\n\\n)`);
    expect(original).toMatch(declaration);
    const changed = original.replace(declaration, `${replacement}\n\n`);
    const differences = wireDifferences(schema, exportedShapes(wirePath, changed)).join("\n");
    for (const text of expected) expect(differences).toContain(text);
  });
});

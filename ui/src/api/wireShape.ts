// Whether an answer has the shape of the record the page asked for, by the daemon's own
// description of its records: an answer of another shape (another program on the daemon's
// port, a proxy's page) fails its request instead of reaching the views.
import schema from "../../../protocol/wire_schema.json";

export type WireShape =
  | string
  | { nullable: WireShape }
  | { array: WireShape }
  | { enum: string; variants: string[] }
  | { record: string; fields: Record<string, WireShape>; may_be_missing: string[] }
  | { ref: string }
  | { union: string; variants: Record<string, WireShape | null> };

const records = schema as unknown as Record<string, WireShape>;
type RecordName = keyof typeof schema;

/** The daemon's record named `name`. */
export function wireRecord(name: RecordName): WireShape {
  return { ref: name };
}

export function wireList(name: RecordName): WireShape {
  return { array: { ref: name } };
}

function describe(value: unknown): string {
  if (value === null) return "null";
  if (Array.isArray(value)) return "a list";
  return typeof value === "object" ? "an object" : `a ${typeof value}`;
}

/** Where `value` departs from `shape` ("files[2].path is missing"), or null when it fits. */
export function wireShapeFault(value: unknown, shape: WireShape, path = ""): string | null {
  const at = path === "" ? "the answer" : path;
  if (typeof shape === "string") return typeof value === shape ? null : `${at} is ${describe(value)}, not a ${shape}`;
  if ("ref" in shape) {
    const named = records[shape.ref];
    return named === undefined ? null : wireShapeFault(value, named, path);
  }
  if ("nullable" in shape) return value === null ? null : wireShapeFault(value, shape.nullable, path);
  if ("array" in shape) {
    if (!Array.isArray(value)) return `${at} is ${describe(value)}, not a list`;
    for (let i = 0; i < value.length; i++) {
      const fault = wireShapeFault(value[i], shape.array, `${path}[${i}]`);
      if (fault !== null) return fault;
    }
    return null;
  }
  // Words a newer daemon may add are the views' to show or pass over.
  if ("enum" in shape) return typeof value === "string" ? null : `${at} is ${describe(value)}, not a word`;
  if (value === null || typeof value !== "object" || Array.isArray(value))
    return `${at} is ${describe(value)}, not an object`;
  const object = value as Record<string, unknown>;
  if ("union" in shape) {
    const variant = typeof object.type === "string" ? shape.variants[object.type] : undefined;
    if (variant === undefined) return `${at}.type is not one of ${shape.union}'s`;
    return variant === null
      ? null
      : wireShapeFault(object.payload, variant, path === "" ? "payload" : `${path}.payload`);
  }
  for (const [field, fieldShape] of Object.entries(shape.fields)) {
    const where = path === "" ? field : `${path}.${field}`;
    if (!(field in object) || object[field] === undefined) {
      if (shape.may_be_missing.includes(field)) continue;
      return `${where} is missing`;
    }
    const fault = wireShapeFault(object[field], fieldShape, where);
    if (fault !== null) return fault;
  }
  return null;
}

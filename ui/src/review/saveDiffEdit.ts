import { isDiskConflict, isNotFound } from "../api/apiError";
import type { WriteFileReq } from "../api/wire";

/** An edit of a diff's right side, tied to the file and the disk text the diff showed. */
export interface DiffEdit {
  path: string;
  text: string;
  /** The right side as the diff read it from disk, before the edit. */
  shownText: string;
  /** The user chose to write over whatever the disk holds now. */
  overwrite?: boolean;
}

export interface DiffEditDeps {
  readFile(path: string): Promise<{ content: string; disk_hash: string }>;
  writeFile(req: WriteFileReq): Promise<unknown>;
  /** Asks the user; true means overwrite what is on disk now. */
  confirmOverwrite(question: string): boolean | Promise<boolean>;
}

export type DiffEditOutcome = "saved" | "keptDisk";

export function changedOnDiskQuestion(path: string): string {
  return `"${path}" changed on disk since its diff was shown. Overwrite it with your edit?`;
}

// The daemon checks an expected hash only when the file exists, and no file hashes to the
// empty text: "" means "the file must still be absent".
const expectNoFile = "";

/**
 * Writes the edit over the file only while the file still holds the text the diff showed
 * (the write carries that text's disk hash, so a change in between is refused too); when the
 * disk moved on, the user decides, unless the edit says they did. Other failures are passed on.
 */
export async function saveDiffEdit(edit: DiffEdit, deps: DiffEditDeps): Promise<DiffEditOutcome> {
  const write = (expected: string | null) =>
    deps.writeFile({ path: edit.path, content: edit.text, expected_disk_hash: expected, force: expected === null });
  if (edit.overwrite) {
    await write(null);
    return "saved";
  }
  let expected: string | null = null;
  try {
    const onDisk = await deps.readFile(edit.path);
    if (onDisk.content === edit.shownText) expected = onDisk.disk_hash;
  } catch (err) {
    if (!isNotFound(err)) throw err;
    if (edit.shownText === "") expected = expectNoFile;
  }
  if (expected !== null) {
    try {
      await write(expected);
      return "saved";
    } catch (err) {
      if (!isDiskConflict(err)) throw err;
    }
  }
  if (!(await deps.confirmOverwrite(changedOnDiskQuestion(edit.path)))) return "keptDisk";
  await write(null);
  return "saved";
}

// Short messages shown in the corner of the window.
import { errorMessage } from "../shared/errorMessage";

export const TOAST_LIFETIME_MS = 4500;
/** An undo is offered for a minute: long enough to notice, not so long that it outlives its moment. */
export const UNDO_TOAST_LIFETIME_MS = 60_000;
export const MAX_TOASTS = 4;

export interface DiscardUndo {
  workspaceId: string;
  path: string;
  /** The hunk's patch as the discard was sent it: put back into the file if it changed since. */
  hunkPatch: string;
  previousContent: string;
  /** Disk hash the discard left behind; null when the discard removed the file. */
  diskHashAfterDiscard: string | null;
}

export type ToastKind = "info" | "error" | "undo";

/** Text a toast offers to copy, under the button's label. */
export interface ToastCopy {
  label: string;
  text: string;
}

export interface Toast {
  id: string;
  kind: ToastKind;
  message: string;
  undo?: DiscardUndo;
  copy?: ToastCopy;
}

export interface ToastInput {
  kind: ToastKind;
  message: string;
  undo?: DiscardUndo;
  copy?: ToastCopy;
}

const ID_ALPHABET = "0123456789abcdefghijklmnopqrstuvwxyz";

/** The time in milliseconds, a hyphen, and five random characters. */
export function makeToastId(): string {
  let suffix = "";
  for (let i = 0; i < 5; i++) suffix += ID_ALPHABET[Math.floor(Math.random() * ID_ALPHABET.length)];
  return `${Date.now()}-${suffix}`;
}

/** The error toast of a failure: its own message, else the fallback. */
export function failureToast(failure: unknown, fallback: string): ToastInput {
  return { kind: "error", message: errorMessage(failure, fallback) };
}

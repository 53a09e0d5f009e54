// The page's own yes-or-no question, asked in a dialog drawn by the page (ConfirmDialog).
import { create } from "zustand";

export interface ConfirmationRequest {
  question: string;
  /** A list the question points to, under its own heading (for example the files it would lose). */
  details: { title: string; items: string[] } | null;
  /** The agreeing button's text. */
  confirmLabel: string;
}

interface OpenConfirmation extends ConfirmationRequest {
  answer(yes: boolean): void;
}

export const useConfirmationStore = create<{ open: OpenConfirmation | null }>(() => ({ open: null }));

/** Asks the question; resolves true only when the agreeing button is chosen. */
export function askConfirmation(request: ConfirmationRequest): Promise<boolean> {
  // One question at a time: one still open is answered no.
  useConfirmationStore.getState().open?.answer(false);
  return new Promise((resolve) => {
    const open: OpenConfirmation = {
      ...request,
      answer: (yes) => {
        if (useConfirmationStore.getState().open === open) useConfirmationStore.setState({ open: null });
        resolve(yes);
      },
    };
    useConfirmationStore.setState({ open });
  });
}

import { useMemo } from "react";
import type { Bridge } from "../bridge/bridge";
import { ErrorBox, ModalFrame, ModalHeader } from "../dialogs/ModalFrame";
import { parseReleaseNotes } from "./releaseNotes";
import { useUpdateStore } from "../stores/updateStore";
import { platformWords } from "../shared/platformWords";

const buildSuffix = (build: number | undefined) => (build ? ` (${build})` : "");

/** Offers a found update with its release notes, shown as plain text only. */
export function UpdateDialog({ bridge }: { bridge: Bridge }) {
  const update = useUpdateStore((s) => s.availableUpdate);
  const open = useUpdateStore((s) => s.modalOpen);
  const installing = useUpdateStore((s) => s.installing);
  const installError = useUpdateStore((s) => s.installError);
  const closeUpdateModal = useUpdateStore((s) => s.closeUpdateModal);
  const installUpdateNow = useUpdateStore((s) => s.installUpdateNow);
  const notesText = update?.notes;
  const notes = useMemo(() => parseReleaseNotes(notesText), [notesText]);

  if (!open || !update) return null;
  const empty = notes.heading === null && notes.items.length === 0 && notes.paragraphs.length === 0;

  return (
    <ModalFrame
      label="Update Available"
      onClose={closeUpdateModal}
      closable={!installing}
      maxWidth={480}
      className="update-panel"
    >
      <ModalHeader
        icon="download"
        faintIcon
        title={`Update Available — Lurvik v${update.latestVersion ?? "New Release"}${buildSuffix(update.latestBuild)}`}
        subtitle={`Installed: v${update.currentVersion}${buildSuffix(update.currentBuild)}`}
        closeLabel="Close update modal"
        onClose={closeUpdateModal}
        closeDisabled={installing}
      />

      <div className="update-notes lurvik-selectable" data-testid="release-notes">
        {empty ? <p>{platformWords().defaultUpdateNotes}</p> : null}
        {notes.heading !== null ? <strong className="update-notes-heading">{notes.heading}</strong> : null}
        {notes.items.length > 0 ? (
          <ul>
            {notes.items.map((item, index) => (
              <li key={index}>{item}</li>
            ))}
          </ul>
        ) : null}
        {notes.paragraphs.map((paragraph, index) => (
          <p key={index}>{paragraph}</p>
        ))}
      </div>

      <ErrorBox message={installError} />

      <footer className="modal-footer modal-footer-end">
        <button type="button" className="modal-button" disabled={installing} onClick={closeUpdateModal}>
          Later
        </button>
        <button
          type="button"
          className="modal-button modal-button-accent"
          disabled={installing}
          onClick={() => void installUpdateNow(bridge)}
        >
          {installing ? "Downloading & Verifying…" : "Install & Relaunch"}
        </button>
      </footer>
    </ModalFrame>
  );
}

import { fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import type { Bridge } from "../bridge/bridge";
import { UpdateDialog } from "./UpdateDialog";
import { useUpdateStore } from "../stores/updateStore";

const bridge = { kind: "web-remote" } as Bridge;
const initial = useUpdateStore.getState();
beforeEach(() => useUpdateStore.setState(initial, true));

describe("UpdateDialog", () => {
  it("without version, build or notes names a new release and shows the standard text", () => {
    useUpdateStore
      .getState()
      .openUpdateModal({ status: "available", currentVersion: "0.5.1", latestBuild: 0, notes: "   " });
    render(<UpdateDialog bridge={bridge} />);
    expect(screen.getByRole("heading").textContent).toBe("Update Available — Lurvik vNew Release");
    expect(screen.getByText("Installed: v0.5.1")).toBeTruthy();
    expect(screen.getByTestId("release-notes").textContent).toBe("A new signed build of Lurvik is ready to install.");
  });

  it("in a plain browser says installing happens in the desktop app and stays open; Later closes it", () => {
    useUpdateStore.getState().openUpdateModal({ status: "available", currentVersion: "0.5.1", latestVersion: "0.6.0" });
    render(<UpdateDialog bridge={bridge} />);
    fireEvent.click(screen.getByText("Install & Relaunch"));
    expect(screen.getByRole("alert").textContent).toBe(
      "In-app update installation is only available in the desktop app.",
    );
    fireEvent.mouseDown(screen.getByTestId("modal-backdrop"));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(useUpdateStore.getState().availableUpdate?.latestVersion).toBe("0.6.0");
  });
});

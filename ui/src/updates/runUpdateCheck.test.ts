import { beforeEach, describe, expect, it, vi } from "vitest";
import type { UpdateCheckResult } from "../bridge/bridge";
import type { ToastInput } from "../stores/toast";
import { checkForAppUpdate } from "./runUpdateCheck";
import { useUpdateStore } from "../stores/updateStore";

const initial = useUpdateStore.getState();
beforeEach(() => useUpdateStore.setState(initial, true));

async function check(answer: () => Promise<UpdateCheckResult>, silent: boolean) {
  const toasts: ToastInput[] = [];
  await checkForAppUpdate({ checkForUpdates: answer }, (t) => toasts.push(t), { silent });
  return toasts.map((t) => `${t.kind}: ${t.message}`);
}

const result = (over: Partial<UpdateCheckResult>): UpdateCheckResult => ({
  status: "up_to_date",
  currentVersion: "0.5.1",
  ...over,
});

describe("checkForAppUpdate", () => {
  it.each([
    [result({ currentBuild: 42 }), "info: Lurvik v0.5.1 (42) is up to date."],
    [result({ currentBuild: 0 }), "info: Lurvik v0.5.1 is up to date."],
    [result({}), "info: Lurvik v0.5.1 is up to date."],
    [result({ status: "dev_build" }), "info: Lurvik v0.5.1 is a development build — updates run in packaged releases."],
    [
      result({
        status: "dev_build",
        message: "Development build — automatic updates are enabled in signed Lurvik.app releases.",
      }),
      "info: Development build — automatic updates are enabled in signed Lurvik.app releases.",
    ],
  ])("reports %j", async (answer, toast) => {
    expect(await check(async () => answer, false)).toEqual([toast]);
    expect(await check(async () => answer, true)).toEqual([]);
    expect(useUpdateStore.getState().modalOpen).toBe(false);
  });

  it.each([
    ["a bare text from the desktop", "update server returned HTTP 500", "error: Update check failed"],
    ["an error with a message", new Error("offline"), "error: offline"],
  ])("reports a failure given as %s only when not silent", async (_kind, failure, toast) => {
    expect(await check(() => Promise.reject(failure), false)).toEqual([toast]);
    expect(await check(() => Promise.reject(failure), true)).toEqual([]);
  });

  it("opens the dialog for an available update, silent or not", async () => {
    const available = result({ status: "available", latestVersion: "0.6.0" });
    expect(await check(async () => available, true)).toEqual([]);
    expect(useUpdateStore.getState()).toMatchObject({ modalOpen: true, availableUpdate: available });
    useUpdateStore.getState().closeUpdateModal();
    expect(useUpdateStore.getState()).toMatchObject({ modalOpen: false, availableUpdate: available });
    expect(await check(async () => available, false)).toEqual([]);
    expect(useUpdateStore.getState().modalOpen).toBe(true);
  });

  it("says updates are managed elsewhere when the bridge cannot check", async () => {
    const toasts: ToastInput[] = [];
    await checkForAppUpdate({}, (t) => toasts.push(t), { silent: true });
    expect(toasts).toEqual([]);
    await checkForAppUpdate({}, (t) => toasts.push(t));
    expect(toasts).toEqual([{ kind: "info", message: "App updates are managed by the desktop application." }]);
  });
});

describe("update store", () => {
  const available = result({ status: "available", latestVersion: "0.6.0" });

  it("installs, and while installing cannot be closed", async () => {
    let finish!: () => void;
    const installUpdate = vi.fn(() => new Promise<void>((resolve) => (finish = resolve)));
    useUpdateStore.getState().openUpdateModal(available);
    const running = useUpdateStore.getState().installUpdateNow({ installUpdate });
    expect(useUpdateStore.getState().installing).toBe(true);
    useUpdateStore.getState().closeUpdateModal();
    expect(useUpdateStore.getState().modalOpen).toBe(true);
    finish();
    await running;
    expect(useUpdateStore.getState()).toMatchObject({ installing: false, modalOpen: false, installError: null });
  });

  it.each([
    ["a bare text", "signature verification failed", "signature verification failed"],
    ["an error", new Error("disk full"), "disk full"],
  ])("keeps the dialog open with the failure given as %s", async (_kind, failure, shown) => {
    useUpdateStore.getState().openUpdateModal(available);
    await useUpdateStore.getState().installUpdateNow({ installUpdate: () => Promise.reject(failure) });
    expect(useUpdateStore.getState()).toMatchObject({ installing: false, modalOpen: true, installError: shown });
    // Opening it again clears the old failure.
    useUpdateStore.getState().openUpdateModal(available);
    expect(useUpdateStore.getState().installError).toBeNull();
  });

  it("without an installer says so and stays open", async () => {
    useUpdateStore.getState().openUpdateModal(available);
    await useUpdateStore.getState().installUpdateNow({});
    expect(useUpdateStore.getState()).toMatchObject({
      installing: false,
      modalOpen: true,
      installError: "In-app update installation is only available in the desktop app.",
    });
  });
});

import { describe, expect, it } from "vitest";
import { hostPathPlaceholder } from "./hostPathPlaceholder";

describe("the host path field's example", () => {
  it.each<[string, Parameters<typeof hostPathPlaceholder>[0], string]>([
    ["the host's own home", { home_dir: "/home/ada", os: "linux" }, "/home/ada/projects"],
    ["a home with a trailing slash", { home_dir: "/srv/users/ada/", os: "linux" }, "/srv/users/ada/projects"],
    ["a Linux host whose home is unknown", { home_dir: "", os: "linux" }, "/home/you/projects"],
    ["a Mac whose home is unknown", { home_dir: "", os: "macos" }, "/Users/you/projects"],
    ["no host facts yet", null, "/home/you/projects"],
  ])("%s", (_name, host, expected) => {
    expect(hostPathPlaceholder(host)).toBe(expected);
  });
});

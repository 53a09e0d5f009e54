interface ModifierEvent {
  metaKey: boolean;
  ctrlKey: boolean;
}

export function isMacPlatform(
  nav: { platform?: string; userAgent?: string } | undefined = globalThis.navigator,
): boolean {
  if (!nav) return false;
  const text = nav.platform || nav.userAgent || "";
  return /Mac|iPhone|iPad|iPod/i.test(text);
}

// The command modifier: Command on macOS, Control or Command elsewhere.
export function hasPrimaryModifier(event: ModifierEvent, mac: boolean = isMacPlatform()): boolean {
  return mac ? event.metaKey : event.ctrlKey || event.metaKey;
}

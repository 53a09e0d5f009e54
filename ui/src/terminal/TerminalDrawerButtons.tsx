import type { Bridge } from "../bridge/bridge";
import { withKey } from "../shared/keyBindings";
import type { DrawerModel } from "./drawerModel";
import { HeaderButton } from "./TerminalHeaderButton";
import { useTerminalStore } from "./terminalStore";
import { holdKeysForTerminal } from "./terminalTypeAhead";
import { Icon } from "../shared/Icon";

export interface TerminalDrawerButtonsProps {
  ws: string;
  model: DrawerModel;
  bridge: Bridge;
  detached: boolean;
  undock(): void;
  dock(): void;
}

// The terminal buttons at the right of the drawer's header.
export function TerminalDrawerButtons({ ws, model, bridge, detached, undock, dock }: TerminalDrawerButtonsProps) {
  const state = useTerminalStore();
  const docked = !detached;
  // A button after which the terminal still shows gives the keyboard back to it, so that
  // typing reaches the shell rather than pressing the button again.
  const thenTerminal = (act: () => unknown) => () => {
    act();
    state.focusActiveTerminal(ws);
  };
  const toggleFind = (sessionId: string) => {
    const closing = state.searchOpenBySession[sessionId] === true;
    state.toggleSearch(sessionId);
    if (closing) state.focusActiveTerminal(ws);
  };
  return (
    <div className="terminal-header-right">
      <HeaderButton
        title={withKey("New Terminal", "new_terminal")}
        label="New Terminal"
        onClick={() => {
          holdKeysForTerminal();
          void state.openTerminal(ws);
        }}
      >
        <Icon name="plus" />
      </HeaderButton>
      <HeaderButton
        title="Split Terminal"
        label="Split Terminal"
        pressed={model.split !== null}
        onClick={
          model.split === null
            ? () => {
                // The terminal it shows takes the keyboard as it comes.
                holdKeysForTerminal();
                void state.toggleSplitTerminal(ws);
              }
            : thenTerminal(() => state.toggleSplitTerminal(ws))
        }
      >
        <Icon name="columns" />
      </HeaderButton>
      <HeaderButton
        title={withKey("Find in Terminal", "terminal_find", { inTerminal: true })}
        label="Find in Terminal"
        disabled={model.focusedId === null}
        onClick={() => model.focusedId && toggleFind(model.focusedId)}
      >
        <Icon name="search" />
      </HeaderButton>
      <HeaderButton
        title={withKey("Clear Terminal", "command_palette", { inTerminal: true })}
        label="Clear Terminal"
        disabled={model.focusedId === null}
        onClick={thenTerminal(() => state.clearActiveTerminal(ws))}
      >
        <Icon name="trash" />
      </HeaderButton>
      {docked && (
        <HeaderButton
          title={model.right ? "Dock Terminal Bottom" : "Dock Terminal Right"}
          label={model.right ? "Dock Terminal Bottom" : "Dock Terminal Right"}
          onClick={thenTerminal(() => state.toggleDockPosition())}
        >
          {model.right ? <Icon name="panelBottom" /> : <Icon name="panelRight" />}
        </HeaderButton>
      )}
      {docked && bridge.openTerminalWindow && (
        <HeaderButton title="Undock Terminal Window" label="Undock Terminal" onClick={undock}>
          <Icon name="externalWindow" />
        </HeaderButton>
      )}
      {detached && bridge.closeTerminalWindow && (
        <button
          type="button"
          className="terminal-text-button"
          title="Dock Terminal Back Into Main Window"
          aria-label="Dock Terminal"
          onClick={dock}
        >
          <Icon name="panelBottom" /> Dock
        </button>
      )}
      {docked && (
        <HeaderButton
          title={withKey(state.maximized ? "Restore Terminal Size" : "Maximize Terminal", "maximize_terminal")}
          label={state.maximized ? "Restore Terminal Height" : "Maximize Terminal"}
          pressed={state.maximized}
          onClick={thenTerminal(() => state.toggleMaximize())}
        >
          {state.maximized ? <Icon name="collapse" /> : <Icon name="expand" />}
        </HeaderButton>
      )}
      {docked && (
        <HeaderButton
          title={withKey("Hide Terminal", "toggle_terminal_backquote")}
          label="Hide Terminal"
          onClick={() => void state.setDrawerOpen(ws, false)}
        >
          <Icon name="chevronDown" />
        </HeaderButton>
      )}
    </div>
  );
}

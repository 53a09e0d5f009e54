import { create } from "zustand";
import type { Bridge, UpdateCheckResult } from "../bridge/bridge";
import { errorMessage } from "../shared/errorMessage";
import { platformWords } from "../shared/platformWords";

// The update on offer and the state of the dialog that offers it.

export interface UpdateState {
  availableUpdate: UpdateCheckResult | null;
  modalOpen: boolean;
  installing: boolean;
  installError: string | null;
  openUpdateModal(result: UpdateCheckResult): void;
  closeUpdateModal(): void;
  installUpdateNow(bridge: Pick<Bridge, "installUpdate">): Promise<void>;
}

export const useUpdateStore = create<UpdateState>()((set, get) => ({
  availableUpdate: null,
  modalOpen: false,
  installing: false,
  installError: null,

  openUpdateModal: (result) => set({ availableUpdate: result, modalOpen: true, installError: null }),

  closeUpdateModal: () => {
    if (get().installing) return;
    set({ modalOpen: false, installError: null });
  },

  installUpdateNow: async (bridge) => {
    if (!bridge.installUpdate) {
      set({ installError: platformWords().noInAppInstall });
      return;
    }
    set({ installing: true, installError: null });
    try {
      // On success the desktop replaces the application and relaunches it.
      await bridge.installUpdate();
      set({ installing: false, modalOpen: false });
    } catch (failure) {
      set({ installing: false, installError: errorMessage(failure, String(failure)) });
    }
  },
}));

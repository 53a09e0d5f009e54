import "monaco-editor/editor/editor.worker";
import { announceWorkerLoaded } from "./workerLoaded";

announceWorkerLoaded();

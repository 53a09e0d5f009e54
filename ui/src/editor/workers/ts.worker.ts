import "monaco-editor/language/typescript/ts.worker";
import { announceWorkerLoaded } from "./workerLoaded";

announceWorkerLoaded();

import "monaco-editor/language/json/json.worker";
import { announceWorkerLoaded } from "./workerLoaded";

announceWorkerLoaded();

import "monaco-editor/language/css/css.worker";
import { announceWorkerLoaded } from "./workerLoaded";

announceWorkerLoaded();

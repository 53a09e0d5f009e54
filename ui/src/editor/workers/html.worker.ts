import "monaco-editor/language/html/html.worker";
import { announceWorkerLoaded } from "./workerLoaded";

announceWorkerLoaded();

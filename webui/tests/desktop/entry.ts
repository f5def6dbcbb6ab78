// What the desktop-binary test loads into the application's own window: the bridge, the project
// file and the storage they use, on one global.
import * as desktop from "../../src/lib/desktop";
import * as projectFile from "../../src/lib/projectFile";
import * as schema from "../../src/lib/schema";
import * as state from "../../src/lib/state";
import * as storage from "../../src/lib/storage";

(globalThis as Record<string, unknown>).mlqBridge = { desktop, projectFile, schema, state, storage };

// Values of the open project that the timeline's views read, recomputed when the project changes.
import { atom } from "jotai";
import { currentLinesAtom, currentProjectAtom } from "@/lib/state";
import type { Project } from "@/lib/schema";
import { countWords } from "@/lib/timeline";

const noVocals: Project["vocals"] = Object.freeze({ level: 0, mutes: Object.freeze([]) as unknown as Project["vocals"]["mutes"] });

export const audioLaneLabelAtom = atom((get) => get(currentProjectAtom)?.mediaName || "Audio");
export const totalWordCountAtom = atom((get) => countWords(get(currentLinesAtom)));
export const projectHasStemsAtom = atom((get) => Boolean(get(currentProjectAtom)?.stems));
export const projectVocalsAtom = atom((get) => get(currentProjectAtom)?.vocals ?? noVocals);

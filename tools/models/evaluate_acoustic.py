#!/usr/bin/python3
"""Held-out figures of the acoustic model through the application's own path.

  evaluate_acoustic.py JOBS_TOOL MODEL|- CLIPS_DIR SONGS_DIR [VOICES_DIR]

JOBS_TOOL: build/tools/models/jobs_tool. MODEL: an acoustic model file, or "-" for the model
packed into the build. CLIPS_DIR: a held-out set of train_acoustic.py (`data ... test ...`: plain
and sung clips with their word times), or "-" for none. SONGS_DIR: held-out songs of
acoustic_songs.py (`make ... test ...`); several folders joined by commas give one figure of all
their songs together. VOICES_DIR: a held-out set of train_acoustic.py's festival voices (`voices
... test ...`: voices no training uses), measured as the clean clips.

- Clean clips, plain and sung, each at three levels (30 dB down, as made, raised to a peak of
  -1 dBFS; scaled in floats, no dither) go to the align job as the interface sends a song it has
  no stems for. The three levels of a clip must agree on every word.
- Whole songs go as the interface runs them: the separate job on the mix (its vocal stem is kept
  beside the song as NNN.vocals.wav and reused), the stem mixed to mono and resampled to 16 kHz
  as the interface does it, the align job on that, then the interface's voice trim on the words.

Prints, per group: the share of word starts within 50 and 100 ms, the median and 95th percentile
of the errors of word starts and ends, failed requests (an error reply: scores that are not
numbers give one); for songs also the worst song.
"""

import json
import os
import subprocess
import sys
import wave

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import interface_audio  # noqa: E402

LEVELS = [("-30 dB", lambda x: x * np.float32(10 ** (-30 / 20))),
          ("as made", lambda x: x),
          ("peak -1 dBFS", lambda x: x * np.float32(10 ** (-1 / 20) / (np.max(np.abs(x)) + 1e-12)))]


def read_wav16(path):
    with wave.open(path, "rb") as w:
        return np.frombuffer(w.readframes(w.getnframes()), "<i2").astype(np.float32) / np.float32(32768)


def align_all(jobs_tool, model, requests):
    """requests: [(samples f32 path, lyrics path)] -> {samples path: list of (start, end) or error}."""
    args = [jobs_tool, "align"] + ([model] if model != "-" else [])
    text = "".join("%s\t%s\n" % r for r in requests)
    out = subprocess.run(args, input=text.encode(), capture_output=True, check=True).stdout.decode()
    answers = {}
    for line in out.splitlines():
        path, body = line.split("\t", 1)
        if body.startswith("ERROR"):
            answers[path] = body
        else:
            answers[path] = [(w["start"], w["end"]) for w in json.loads(body)]
    return answers


def summary(name, starts, ends, failed, mismatched, firsts):
    """firsts: for every word, whether it is the first word of its request (of its clip or song)."""
    if not starts:
        print("%s: no words (%d failed, %d with another word count)" % (name, failed, mismatched))
        return
    s, e, first = np.array(starts), np.array(ends), np.array(firsts, dtype=bool)
    print("%s: %d words, %d requests failed, %d with another word count" % (name, len(s), failed, mismatched))
    print("  word starts within 50 ms: %.1f %%, within 100 ms: %.1f %%" % (100 * np.mean(s <= 0.05), 100 * np.mean(s <= 0.1)))
    print("  starts: median %.0f ms, 95th percentile %.0f ms; ends: median %.0f ms, 95th percentile %.0f ms" % (
        1000 * np.median(s), 1000 * np.percentile(s, 95), 1000 * np.median(e), 1000 * np.percentile(e, 95)))
    # The aligner gives the first word of a request the whole leading silence (only the voice trim,
    # on a vocal stem, pulls it in), so its misses are told apart from the model's own.
    late = s > 0.1
    print("  starts over 100 ms off: %d first words of %d, %d other words of %d (the others within 100 ms: %.1f %%)" % (
        np.sum(late & first), np.sum(first), np.sum(late & ~first), np.sum(~first),
        100 * np.mean(~late[~first]) if np.any(~first) else 0.0), flush=True)


def clips(jobs_tool, model, folder, work, label="clean"):
    with open(os.path.join(folder, "index.json"), encoding="utf-8") as f:
        index = json.load(f)
    requests, meta = [], []
    for k, e in enumerate(index):
        x = read_wav16(e["wav"])
        for level, (name, scale) in enumerate(LEVELS):
            path = os.path.join(work, "%s%05d_%d.f32" % (label.replace(" ", "_"), k, level))
            scale(x).astype(np.float32).tofile(path)
            requests.append((path, e["wav"][:-4] + ".txt"))
            meta.append((e, level, path))
    answers = align_all(jobs_tool, model, requests)
    for style in ("plain", "sung"):
        starts, ends, failed, mismatched, spread, firsts = [], [], 0, 0, [], []
        by_clip = {}
        for e, level, path in meta:
            if e["style"] != style:
                continue
            got = answers.get(path, "ERROR missing")
            if isinstance(got, str):
                failed += 1
                continue
            if len(got) != len(e["words"]):
                mismatched += 1
                continue
            by_clip.setdefault(e["wav"], []).append([a for a, _ in got])
            for k, ((a, b), (ta, tb)) in enumerate(zip(got, e["words"])):
                starts.append(abs(a - ta))
                ends.append(abs(b - tb))
                firsts.append(k == 0)
        for runs in by_clip.values():
            if len(runs) == len(LEVELS):
                r = np.array(runs)
                spread.extend(r.max(axis=0) - r.min(axis=0))
        summary("%s %s voices, three levels each" % (label, style), starts, ends, failed, mismatched, firsts)
        if spread:
            spread = np.array(spread)
            print("  the three levels agree within 20 ms on %.1f %% of the words (largest gap %.0f ms)" % (
                100 * np.mean(spread <= 0.02 + 1e-9), 1000 * spread.max()), flush=True)


def songs(jobs_tool, model, folders, work):
    """folders: song sets of acoustic_songs.py, their word starts pooled into one figure."""
    requests, stems, names, sources = [], {}, [], []
    for set_no, top in enumerate(folders):
        folder = os.path.join(top, "songs")
        listed = sorted(n[:-5] for n in os.listdir(folder) if n.endswith(".json"))
        todo = [n for n in listed if not os.path.exists(os.path.join(folder, n + ".vocals.wav"))]
        if todo:
            request = "".join("%s\t%s\n" % (os.path.join(folder, n + ".wav"), os.path.join(folder, n + ".vocals.wav")) for n in todo)
            subprocess.run([jobs_tool, "separate"], input=request.encode(), capture_output=True, check=True)
        for n in listed:
            mono, rate = interface_audio.read_stem(os.path.join(folder, n + ".vocals.wav"))
            x = interface_audio.resample_to_16k(mono, rate)
            # one file name per song of every set: the sets may share song numbers
            path = os.path.join(work, "song%s.f32" % n if len(folders) == 1 else "song%d_%s.f32" % (set_no, n))
            x.tofile(path)
            stems[path] = x
            requests.append((path, os.path.join(folder, n + ".txt")))
            names.append(n if len(folders) == 1 else "%s/%s" % (os.path.basename(top.rstrip("/")), n))
            sources.append(os.path.join(folder, n + ".json"))
    answers = align_all(jobs_tool, model, requests)
    starts, ends, failed, mismatched, per_song, firsts = [], [], 0, 0, [], []
    for (path, _), n, source in zip(requests, names, sources):
        with open(source, encoding="utf-8") as f:
            truth = json.load(f)
        got = answers.get(path, "ERROR missing")
        if isinstance(got, str):
            failed += 1
            per_song.append((0.0, n, truth, got))
            continue
        if len(got) != len(truth["words"]):
            mismatched += 1
            continue
        got = interface_audio.trim_to_voice(got, stems[path])
        s = [abs(a - ta) for (a, _), (ta, _) in zip(got, truth["words"])]
        e = [abs(b - tb) for (_, b), (_, tb) in zip(got, truth["words"])]
        starts += s
        ends += e
        firsts += [k == 0 for k in range(len(s))]
        per_song.append((float(np.mean(np.array(s) <= 0.1)), n, truth, None))
    summary("whole songs end to end (separate, align on the stem, voice trim), %d songs" % len(names),
            starts, ends, failed, mismatched, firsts)
    if per_song:
        share, n, truth, error = min(per_song, key=lambda p: p[0])
        print("  worst song: %s (%.0f s, voice %+.1f dB against the accompaniment): %.1f %% of starts within 100 ms%s" % (
            n, truth["seconds"], truth["ratio_db"], 100 * share, (" — " + error) if error else ""))
        shares = sorted(p[0] for p in per_song)
        print("  songs under 75 %% within 100 ms: %d of %d" % (sum(1 for v in shares if v < 0.75), len(shares)), flush=True)


def main():
    if len(sys.argv) not in (5, 6):
        print(__doc__)
        sys.exit(2)
    jobs_tool, model, clips_dir, songs_dirs = sys.argv[1:5]
    songs_dirs = [d for d in songs_dirs.split(",") if d]
    work = os.path.join(songs_dirs[0], "work")
    os.makedirs(work, exist_ok=True)
    if clips_dir != "-":
        clips(jobs_tool, model, clips_dir, work)
    if len(sys.argv) == 6:
        clips(jobs_tool, model, sys.argv[5], work, "other")
    songs(jobs_tool, model, songs_dirs, work)


if __name__ == "__main__":
    main()

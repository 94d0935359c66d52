#!/usr/bin/env python3
"""Reads the standard output of a `norvane-cli ... --json` run and checks it
as a reader would: every line one JSON object, events well formed, the
percentage never going down, one start first and one end last whose exit
code and outcome agree. Expectations about the run come as options; any
breach is printed and ends the script with 1."""

import argparse
import json
import sys

OUTCOMES = {0: "done", 1: "failed", 2: "usage", 3: "no-medium", 4: "aborted"}
LEVELS = {"info", "warning", "error"}


def main():
    p = argparse.ArgumentParser()
    p.add_argument("stream")
    p.add_argument("--exit", type=int, required=True, help="the process's exit code")
    p.add_argument("--outcome", required=True)
    p.add_argument("--command", required=True)
    p.add_argument("--progress", action="store_true", help="progress events must come")
    p.add_argument("--phase", action="append", default=[], help="a phase that must be reported")
    p.add_argument("--result-key", action="append", default=[], help="a member the result must have")
    p.add_argument("--error-contains", default="")
    args = p.parse_args()

    problems = []
    events = []
    with open(args.stream, "rb") as f:
        raw = f.read()
    if raw and not raw.endswith(b"\n"):
        problems.append("the stream does not end with a newline")
    for number, line in enumerate(raw.split(b"\n")[:-1] if raw else [], 1):
        try:
            event = json.loads(line.decode("utf-8"))
        except (UnicodeDecodeError, json.JSONDecodeError) as e:
            problems.append(f"line {number} is not JSON ({e}): {line[:200]!r}")
            continue
        if not isinstance(event, dict) or not isinstance(event.get("event"), str):
            problems.append(f"line {number} is no event: {line[:200]!r}")
            continue
        events.append((number, event))

    kinds = [e["event"] for _, e in events]
    if not kinds or kinds[0] != "start" or kinds.count("start") != 1:
        problems.append(f"the stream does not begin with its one start event: {kinds[:3]}")
    if not kinds or kinds[-1] != "end" or kinds.count("end") != 1:
        problems.append(f"the stream does not close with its one end event: {kinds[-3:]}")

    last_percent = -1.0
    phases = set()
    progress = 0
    results = []
    for number, e in events:
        kind = e["event"]
        def bad(what):
            problems.append(f"line {number} ({kind}): {what}: {e}")
        if kind == "start":
            if e.get("command") != args.command:
                bad(f"command is not {args.command}")
            if not isinstance(e.get("version"), str) or not e["version"]:
                bad("no version")
        elif kind == "progress":
            progress += 1
            percent = e.get("percent")
            if not isinstance(percent, (int, float)) or isinstance(percent, bool) or not 0 <= percent <= 100:
                bad("percent is not a number from 0 to 100")
                continue
            if percent < last_percent:
                bad(f"percent went down from {last_percent}")
            last_percent = percent
            for key in ("bytes", "total_bytes"):
                if key in e and (not isinstance(e[key], int) or e[key] < 0):
                    bad(f"{key} is not a count")
            if "bytes" in e and "total_bytes" in e and e["bytes"] > e["total_bytes"]:
                bad("more bytes done than the phase has")
            for key in ("speed", "speed_x"):
                if key in e and (not isinstance(e[key], (int, float)) or e[key] < 0):
                    bad(f"{key} is not a speed")
            for key in ("buffer", "cache"):
                if key in e and (not isinstance(e[key], int) or not 0 <= e[key] <= 100):
                    bad(f"{key} is not a fill in percent")
            for key in ("phase", "item"):
                if key in e and not isinstance(e[key], str):
                    bad(f"{key} is not text")
            if "phase" in e:
                phases.add(e["phase"])
        elif kind == "log":
            if e.get("level") not in LEVELS:
                bad("level is not info, warning or error")
            if not isinstance(e.get("text"), str) or not e["text"]:
                bad("no text")
        elif kind == "result":
            results.append(e)
        elif kind == "end":
            code = e.get("exit_code")
            if code != args.exit:
                bad(f"exit_code is not the process's exit code {args.exit}")
            if e.get("outcome") != args.outcome or OUTCOMES.get(code) != e.get("outcome"):
                bad(f"outcome is not {args.outcome}, or does not match exit_code")
            error = e.get("error")
            if not isinstance(error, str):
                bad("error is not text")
            elif (error == "") != (args.outcome == "done"):
                bad("error text must be empty exactly when the job was done")
            elif args.error_contains and args.error_contains not in error:
                bad(f"error does not say '{args.error_contains}'")
        else:
            bad("unknown event")

    if args.progress and progress == 0:
        problems.append("no progress event")
    for phase in args.phase:
        if phase not in phases:
            problems.append(f"no progress in phase {phase} (phases: {sorted(phases)})")
    for key in args.result_key:
        if not any(key in r for r in results):
            problems.append(f"no result event with '{key}'")

    for problem in problems:
        print(problem)
    if problems:
        print(f"--- the stream ({len(events)} events):")
        sys.stdout.write(raw.decode("utf-8", "replace")[:20000])
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())

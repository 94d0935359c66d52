#!/usr/bin/env python3
"""Our drive command sequences held against those of proven burners.

Each job (a data burn, an audio CD, an erase) runs on a fresh virtual disc
once with norvane-cli and once with a burner that has written on thousands of
real drives, both through the preload shim so that the transport is the same.
The recorder's command record of each run is reduced to the fields a drive
acts on, grouped into steps, and compared step by step.

  drive_commands.py run BUILD [--norvane-only] [--jobs ID,...] [--out DIR]
      records the runs; writes Norvane's sequences to DIR/norvane.seq and
      (unless --norvane-only) the peers' command records to DIR/peers/JOB.log
  drive_commands.py check NORVANE_CLI SHIM DOCS_DIR
      records Norvane's side only and compares it with DOCS_DIR/drive-commands/norvane.seq;
      checks that DOCS_DIR/drive-commands.md is what the kept sequences and notes make
  drive_commands.py doc DIR NOTES OUT.md
      writes the comparison table from DIR/norvane.seq, DIR/peers/*.log and the notes file
"""

import concurrent.futures
import fnmatch
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import wave

NODE = "/dev/sr7"

# ---------------------------------------------------------------------------
# Jobs. `prep` runs on the disc first without a command record (a disc that
# must already hold something); `norvane` and `peer` are the two runs.

DATA = "burn --drive {node} src"


def data_job(medium, peer_name, peer_cmd, prep=None, jid=None, norvane=DATA, what="data disc"):
    return {
        "id": jid or f"{medium}/data",
        "medium": medium,
        "what": what,
        "prep": prep,
        "norvane": norvane,
        "peer_name": peer_name,
        "peer": peer_cmd,
    }


XORRISO = "xorriso -outdev {node} -map src / -commit"
# Norvane writes CD data track-at-once (the disc stays appendable); xorriso
# would choose session-at-once on a blank CD, so it is asked for the same.
XORRISO_CD = "xorriso -outdev {node} -map src / -write_type tao -commit"
GROWISOFS = "growisofs -Z {node} -quiet -R -J src"
# Something to erase, written the same way for both sides and by our own
# program, so that our side needs no peer installed.
WRITTEN = "{cli} burn --drive {node} src"

JOBS = [
    data_job("cd-r-80", "xorriso", XORRISO_CD),
    data_job("cd-rw", "xorriso", XORRISO_CD),
    data_job("dvd-r", "xorriso", XORRISO),
    data_job("dvd-rw", "growisofs", GROWISOFS, what="data disc, sequential"),
    # growisofs stops on this disc: the recorder's READ TRACK INFORMATION does
    # not report the fixed packets a restricted-overwrite disc has.
    data_job("dvd-rw", "xorriso", XORRISO, jid="dvd-rw-ro/data",
             prep="xorriso -outdev {node} -format full", what="data disc, restricted overwrite (formatted first)"),
    data_job("dvd+r", "xorriso", XORRISO),
    data_job("dvd+r-dl", "xorriso", XORRISO),
    data_job("dvd+rw", "growisofs", GROWISOFS),
    data_job("dvd-ram", "xorriso", XORRISO),
    data_job("bd-r-25", "xorriso", XORRISO),
    data_job("bd-re-25", "growisofs", GROWISOFS),
    data_job("cd-r-80", "cdrdao", "cdrdao write -n --device {node} --driver generic-mmc a.toc", jid="cd-r-80/audio-dao",
             norvane="audio --drive J a.wav b.wav", what="audio CD, disc-at-once"),
    data_job("cd-r-80", "wodim", "wodim dev={node} gracetime=2 -tao -audio a.wav b.wav", jid="cd-r-80/audio-tao",
             norvane="audio --drive J --tao a.wav b.wav", what="audio CD, track-at-once"),
    data_job("cd-rw", "cdrskin", "cdrskin dev={node} gracetime=0 blank=fast", jid="cd-rw/erase-fast", prep=WRITTEN,
             norvane="erase --drive {node}", what="quick erase"),
    data_job("cd-rw", "cdrskin", "cdrskin dev={node} gracetime=0 blank=all", jid="cd-rw/erase-full", prep=WRITTEN,
             norvane="erase --drive {node} --full", what="full erase"),
    data_job("dvd-rw", "cdrskin", "cdrskin dev={node} gracetime=0 blank=fast", jid="dvd-rw/erase-fast",
             prep=WRITTEN, norvane="erase --drive {node}", what="quick erase"),
    data_job("dvd-rw", "cdrskin", "cdrskin dev={node} gracetime=0 blank=all", jid="dvd-rw/erase-full",
             prep=WRITTEN, norvane="erase --drive {node} --full", what="full erase"),
    data_job("dvd+rw", "dvd+rw-format", "dvd+rw-format -force {node}", jid="dvd+rw/erase", prep=WRITTEN,
             norvane="erase --drive {node}", what="erase (format)"),
    data_job("bd-re-25", "xorriso", "xorriso -outdev {node} -blank as_needed", jid="bd-re-25/erase",
             prep=WRITTEN, norvane="erase --drive {node}", what="erase (format)"),
]

# ---------------------------------------------------------------------------
# Fixtures: a small tree and two short WAVE files, the same for every run.


def make_fixture(root):
    src = os.path.join(root, "src", "sub")
    os.makedirs(src)
    seed = 12345

    def noise(n):
        nonlocal seed
        out = bytearray(n)
        for i in range(n):
            seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
            out[i] = seed >> 16 & 0xFF
        return bytes(out)

    with open(os.path.join(root, "src", "a.bin"), "wb") as f:
        f.write(noise(300001))
    with open(os.path.join(root, "src", "sub", "notes.txt"), "w") as f:
        f.write("drive commands\n")
    for name, frames in (("a.wav", 588 * 400), ("b.wav", 588 * 320)):
        with wave.open(os.path.join(root, name), "wb") as w:
            w.setnchannels(2)
            w.setsampwidth(2)
            w.setframerate(44100)
            w.writeframes(noise(frames * 4))
    with open(os.path.join(root, "a.toc"), "w") as f:
        f.write('CD_DA\nTRACK AUDIO\nFILE "a.wav" 0\nTRACK AUDIO\nPREGAP 0:2:0\nFILE "b.wav" 0\n')


def run_one(tools, root, job, side):
    """Runs one side of a job on a fresh disc in the fixture folder `root`;
    returns the command record's lines. Runs of other jobs may go on at the
    same time: each has its own folder, and its own runtime folder, where
    the shim keeps the node it offers."""
    work = tempfile.mkdtemp(prefix=job["id"].replace("/", "_") + "-" + side + "-", dir=root)
    disc = os.path.join(work, "disc")
    cli, shim = tools
    env = dict(os.environ)
    for k in list(env):
        if k.startswith("NORVANE_"):
            del env[k]
    env.update({"LD_PRELOAD": shim, "NORVANE_VIRTUAL_DISC": disc, "NORVANE_VIRTUAL_TEMPLATE": job["medium"],
                "NORVANE_VIRTUAL_NODE": NODE, "HOME": work, "XDG_CONFIG_HOME": os.path.join(work, "config"),
                "XDG_RUNTIME_DIR": work, "TMPDIR": work, "LC_ALL": "C"})
    out = os.path.join(work, "out.txt")

    def sh(cmd, log=None):
        e = dict(env)
        if log:
            e["NORVANE_VIRTUAL_COMMANDS"] = log
        with open(out, "w") as f:
            rc = subprocess.call(cmd, shell=True, cwd=root, env=e, stdout=f, stderr=subprocess.STDOUT,
                                 stdin=subprocess.DEVNULL, timeout=300)
        if rc != 0:
            with open(out) as f:
                raise RuntimeError(f"{job['id']} ({side}): '{cmd}' exited {rc}\n{f.read()[-3000:]}")

    if job["prep"]:
        sh(job["prep"].format(node=NODE, cli="'" + cli + "'"))
    log = os.path.join(work, "cmds.log")
    cmd = ("'" + cli + "' " + job["norvane"] if side == "norvane" else job["peer"]).format(node=NODE)
    sh(cmd, log)
    with open(log) as f:
        lines = f.read().splitlines()
    shutil.rmtree(work, ignore_errors=True)
    return lines


# ---------------------------------------------------------------------------
# Normalising a command record.

NAMES = {
    0x00: "TEST UNIT READY", 0x03: "REQUEST SENSE", 0x04: "FORMAT UNIT", 0x12: "INQUIRY",
    0x1B: "START STOP UNIT", 0x1E: "PREVENT ALLOW MEDIUM REMOVAL", 0x23: "READ FORMAT CAPACITIES",
    0x25: "READ CAPACITY", 0x28: "READ(10)", 0x2A: "WRITE(10)", 0x2B: "SEEK", 0x2E: "WRITE AND VERIFY",
    0x35: "SYNCHRONIZE CACHE", 0x42: "READ SUB-CHANNEL", 0x43: "READ TOC/PMA/ATIP", 0x46: "GET CONFIGURATION",
    0x4A: "GET EVENT STATUS NOTIFICATION", 0x51: "READ DISC INFORMATION", 0x52: "READ TRACK INFORMATION",
    0x53: "RESERVE TRACK", 0x54: "SEND OPC INFORMATION", 0x55: "MODE SELECT(10)", 0x5A: "MODE SENSE(10)",
    0x5B: "CLOSE TRACK/SESSION", 0x5C: "READ BUFFER CAPACITY", 0x5D: "SEND CUE SHEET", 0xA1: "BLANK",
    0xA8: "READ(12)", 0xAA: "WRITE(12)", 0xAC: "GET PERFORMANCE", 0xAD: "READ DISC STRUCTURE",
    0xB6: "SET STREAMING", 0xBB: "SET CD SPEED", 0xBD: "MECHANISM STATUS", 0xBE: "READ CD",
    0xBF: "SEND DISC STRUCTURE", 0xA3: "SEND KEY", 0xA4: "REPORT KEY", 0x1A: "MODE SENSE(6)", 0x15: "MODE SELECT(6)",
}

WRITE_TYPES = {0: "packet", 1: "TAO", 2: "SAO", 3: "raw", 4: "layer jump"}
BLANK_TYPES = {0: "whole disc", 1: "minimal", 2: "track", 3: "unreserve track", 4: "track tail",
               5: "unclose session", 6: "session"}
CLOSE_STEP = {0: "close track", 1: "close track", 2: "close session", 3: "close session", 4: "finalize",
              5: "finalize", 6: "finalize"}
# Commands that are only questions, and those a host repeats while it waits.
POLLS = {0x00, 0x03, 0x4A, 0x51, 0x5C}
LONG_STEPS = {"synchronize", "close track", "close session", "finalize", "format", "blank"}
STEPS = ["order", "discovery", "speed", "write parameters", "OPC", "reserve", "write", "synchronize",
         "close track", "close session", "finalize", "format", "blank", "read back"]


def parse(line):
    # T.TTT +D.DDD CDB | DATA -> STATUS
    body, _, status = line.rpartition(" -> ")
    fields = body.split()[2:]
    if "|" in fields:
        i = fields.index("|")
        cdb, data = fields[:i], fields[i + 1:]
    else:
        cdb, data = fields, []
    return bytes(int(x, 16) for x in cdb), bytes(int(x, 16) for x in data), status.strip()


def be(b, off, n):
    return int.from_bytes(b[off:off + n].ljust(n, b"\0"), "big") if len(b) > off else 0


def speed_text(kbs):
    return "max" if kbs >= 0xFFFF else f"{kbs} kB/s"


def page05(data):
    """Write parameters page from MODE SELECT(10) parameter data, or None."""
    if len(data) < 8:
        return None
    bdl = be(data, 6, 2)
    p = data[8 + bdl:]
    if not p or p[0] & 0x3F != 0x05:
        return None, p[0] & 0x3F if p else None
    p = p.ljust(16, b"\0")
    fields = [
        f"write type={WRITE_TYPES.get(p[2] & 0x0F, p[2] & 0x0F)}",
        f"test={p[2] >> 4 & 1}",
        f"BUFE={p[2] >> 6 & 1}",
        f"LS_V={p[2] >> 5 & 1}",
        f"multi-session={p[3] >> 6}",
        f"FP={p[3] >> 5 & 1}",
        f"track mode={p[3] & 0x0F}",
        f"data block type={p[4] & 0x0F}",
    ]
    if p[2] >> 5 & 1:
        fields.append(f"link size={p[5]}")
    fields.append(f"session format={p[8]:02X}h")
    if p[3] >> 5 & 1:
        fields.append(f"packet size={be(p, 10, 4)}")
    return " ".join(fields), 5


def describe(cdb, data, status):
    """(step, key, detail) of one command; key is what is compared."""
    op = cdb[0]
    name = NAMES.get(op, f"opcode {op:02X}h")
    step, key, detail = "discovery", name, ""
    if op == 0x46:
        key = f"{name} feature {be(cdb, 2, 2):04X}h RT={cdb[1] & 3}"
    elif op == 0x5A or op == 0x1A:
        key = f"{name} page {cdb[2] & 0x3F:02X}h"
    elif op == 0xAD:
        key = f"{name} format {cdb[7]:02X}h"
    elif op == 0x43:
        key = f"{name} format {cdb[2] & 0x0F}"
    elif op == 0x1B:
        key = f"{name} start={cdb[4] & 1} loej={cdb[4] >> 1 & 1}"
        step = "discovery"
    elif op == 0x1E:
        key = f"{name} prevent={cdb[4] & 3}"
    elif op == 0xBB:
        step, key = "speed", f"{name} read={speed_text(be(cdb, 2, 2))} write={speed_text(be(cdb, 4, 2))}"
    elif op == 0xB6:
        step = "speed"
        if cdb[8] == 0 and len(data) >= 28:
            rd = be(data, 16, 4)
            wt = be(data, 24, 4)
            r = be(data, 12, 4) * 1000 // rd if rd else 0
            w = be(data, 20, 4) * 1000 // wt if wt else 0
            key = (f"{name} performance WRC={data[0] >> 3 & 3} RDD={data[0] >> 2 & 1} exact={data[0] >> 1 & 1} "
                   f"read={speed_text(r)} write={speed_text(w)}")
            detail = f"LBA {be(data, 4, 4)}-{be(data, 8, 4)}"
        else:
            key = f"{name} type {cdb[8]:02X}h"
    elif op == 0xAC:
        step, key = "speed", f"{name} type {cdb[10]:02X}h"
    elif op == 0x55 or op == 0x15:
        r = page05(data) if op == 0x55 else None
        if r and r[1] == 5:
            step, key = "write parameters", f"MODE SELECT page 05h {r[0]}"
        else:
            key = f"{name} page {r[1]:02X}h" if r and r[1] is not None else name
            step = "write parameters"
    elif op == 0xBF:
        step, key = "write parameters", f"{name} format {cdb[7]:02X}h"
    elif op == 0x5D:
        step, key, detail = "write parameters", name, f"{be(cdb, 6, 3)} bytes"
    elif op == 0x54:
        step, key = "OPC", f"{name} DoOpc={cdb[1] & 1}"
    elif op == 0x53:
        step = "reserve"
        key = f"{name} ARSV={cdb[1] & 1}"
        detail = f"{be(cdb, 5, 4)} blocks" if not cdb[1] & 1 else ""
    elif op in (0x2A, 0xAA, 0x2E):
        step = "write"
        lba = be(cdb, 2, 4)
        if lba >= 0x80000000:
            lba -= 1 << 32
        n = be(cdb, 7, 2) if op != 0xAA else be(cdb, 6, 4)
        return step, name, (lba, n), status
    elif op == 0x35:
        step, key = "synchronize", f"{name} immed={cdb[1] >> 1 & 1}"
    elif op == 0x5B:
        fn = cdb[2] & 7
        step, key = CLOSE_STEP[fn], f"{name} function {fn} immed={cdb[1] & 1}"
        detail = f"track/session {be(cdb, 4, 2)}"
    elif op == 0x04:
        step = "format"
        if cdb[1] & 0x10 and len(data) >= 12:
            key = (f"{name} type {data[8] >> 2:02X}h immed={data[1] >> 1 & 1} "
                   f"FOV={data[1] >> 7 & 1} DCRT={data[1] >> 5 & 1}")
            detail = f"{be(data, 4, 4)} blocks, parameter {be(data, 9, 3)}"
        else:
            key = f"{name} without data"
    elif op == 0xA1:
        step, key = "blank", f"{name} {BLANK_TYPES.get(cdb[1] & 7, cdb[1] & 7)} immed={cdb[1] >> 4 & 1}"
    elif op in (0x28, 0xA8, 0xBE):
        step = "read back"
    return step, key, detail, status


def normalise(lines):
    """The command record as (step, key, detail) rows, repeats collapsed."""
    rows = []
    prev_step = None
    first_write_seen = False
    nwa_read = False
    write_run = None  # [start lba, blocks, commands, sizes]
    reserved = []

    def flush_writes():
        nonlocal write_run
        if write_run:
            start, blocks, cmds, size, name, status = write_run
            key = f"{name} {size} blocks a command"
            if status != "GOOD":
                key += f" -> {status}"
            rows.append(["write", key, f"LBA {start}, {blocks} blocks in {cmds} commands"])
            write_run = None

    for line in lines:
        if " -> " not in line:
            continue
        cdb, data, status = parse(line)
        step, key, detail, st = describe(cdb, data, status)
        if step == "write":
            lba, n = detail
            if not first_write_seen:
                first_write_seen = True
                rows.append(["write", "first WRITE " + ("after READ TRACK INFORMATION (NWA) under the last page 05h"
                                                        if nwa_read else "with no READ TRACK INFORMATION since the last page 05h"),
                             f"LBA {lba}"])
            if write_run and write_run[4] == key and write_run[0] + write_run[1] == lba and write_run[5] == st:
                write_run[1] += n
                write_run[2] += 1
                write_run[3] = max(write_run[3], n)
            else:
                flush_writes()
                write_run = [lba, n, 1, n, key, st]
            prev_step = "write"
            continue
        op = cdb[0]
        # The next writable address depends on the write parameters, so it
        # counts only when read after the last page 05h.
        if op == 0x52:
            nwa_read = True
        elif op == 0x55:
            nwa_read = False
        if op in POLLS and write_run is not None and op == 0x5C:
            key = "READ BUFFER CAPACITY between WRITEs"
            step = "write"
        elif op in POLLS and prev_step in LONG_STEPS:
            step = prev_step
            key = "poll: " + key
        else:
            flush_writes()
        if st != "GOOD":
            key += f" -> {st}"
        if op in (0x00, 0x03, 0x4A, 0x51, 0x5C) or step == "discovery":
            # Questions repeated back to back are one row.
            if rows and rows[-1][0] == step and rows[-1][1] == key:
                continue
        if op == 0x53:
            reserved.append(len(rows))
        rows.append([step, key, detail])
        if op not in POLLS:
            prev_step = step
    flush_writes()
    # A reservation is right when what follows fills it.
    for i in reserved:
        blocks_written = 0
        for r in rows[i + 1:]:
            if r[0] == "write" and " blocks in " in r[2]:
                blocks_written += int(r[2].split(", ")[1].split()[0])
            if r[0] in ("reserve", "close track", "close session", "finalize"):
                break
        if "ARSV=0" in rows[i][1]:
            size = int(rows[i][2].split()[0])
            rows[i][1] += " size " + ("= the blocks written next" if size == blocks_written
                                      else "!= the blocks written next")
    return rows


ORDER_STEPS = {"reserve", "OPC", "write", "synchronize", "close track", "close session", "finalize", "format",
               "blank"}


def step_view(rows):
    """{step: [key, ...]} in order of first appearance, with "order": the steps
    from the first one that changes the disc on, as they follow each other."""
    view = {}
    details = {}
    order = []
    for step, key, detail in rows:
        keys = view.setdefault(step, [])
        if key not in keys:
            keys.append(key)
        if detail:
            old = details.get((step, key))
            if old and " blocks in " in detail and " blocks in " in old:
                # One row for every run of WRITEs of the same kind: their sums.
                b0, c0 = old.split(", ")[1].split(" blocks in ")
                b1, c1 = detail.split(", ")[1].split(" blocks in ")
                details[(step, key)] = (f"{old.split(', ')[0]}, {int(b0) + int(b1)} blocks in "
                                        f"{int(c0.split()[0]) + int(c1.split()[0])} commands")
            elif not old:
                details[(step, key)] = detail
        # A flush before anything was written changes nothing on the disc.
        if step in ORDER_STEPS and (order or step not in ("synchronize", "close track", "close session")) and (
                not order or order[-1] != step):
            order.append(step)
    if order:
        view["order"] = [" > ".join(order)]
    return view, details


def view_rows(rows):
    """The rows of a job as they are kept: per step, what was sent, in the
    order of the steps; so that how often a question was repeated, which
    depends on timing, does not change the file."""
    view, details = step_view(rows)
    out = []
    for step in STEPS:
        keys = view.get(step, [])
        # Questions asked by a thread that watches the burn (buffer fill,
        # current speed) fall anywhere among the others: their order says
        # nothing, and is not kept.
        if step in ("discovery", "write", "read back"):
            keys = sorted(keys)
        for key in keys:
            out.append([step, key, details.get((step, key), "")])
    return out


def view_of(kept):
    view, details = {}, {}
    for step, key, detail in kept:
        view.setdefault(step, []).append(key)
        if detail:
            details[(step, key)] = detail
    return view, details


# ---------------------------------------------------------------------------
# Sequence files: "[job]" then "step<TAB>key<TAB>detail" per row.


def write_seq(path, results):
    with open(path, "w") as f:
        f.write("# Generated by scripts/drive-commands; one block per job: step, what is sent, detail.\n")
        for jid in sorted(results):
            f.write(f"[{jid}]\n")
            for step, key, detail in results[jid]:
                f.write(f"{step}\t{key}\t{detail}\n" if detail else f"{step}\t{key}\n")


def read_seq(path):
    results, cur = {}, None
    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            if line.startswith("["):
                cur = results.setdefault(line[1:-1], [])
                continue
            parts = line.split("\t")
            cur.append([parts[0], parts[1], parts[2] if len(parts) > 2 else ""])
    return results


def strip_log(lines):
    """The command record without the data of WRITEs, which says nothing
    about the commands."""
    out = []
    for line in lines:
        fields = line.split()
        if len(fields) > 2 and fields[2] in ("2A", "AA") and " | " in line:
            line = line.split(" | ")[0] + " -> " + line.rpartition(" -> ")[2]
        out.append(line)
    return out


def log_name(jid):
    return jid.replace("/", "_") + ".log"


def record(tools, side_filter, only, keep_logs=None):
    results = {"norvane": {}, "peer": {}}
    errors = []
    runs = []
    for job in JOBS:
        if only and job["id"] not in only:
            continue
        tool = (job["prep"] or "").split()[0:1]
        if tool and not tool[0].startswith("{") and not shutil.which(tool[0]):
            print(f"{job['id']}: skipped, {tool[0]} (which prepares its disc) is not installed", file=sys.stderr)
            continue
        runs += [(job, side) for side in ("norvane", "peer") if side == "norvane" or side_filter != "norvane"]
    with tempfile.TemporaryDirectory(prefix="drive-commands-") as root:
        make_fixture(root)

        def one(run):
            job, side = run
            try:
                return run, run_one(tools, root, job, side), None
            except (RuntimeError, subprocess.TimeoutExpired) as e:
                return run, None, str(e)

        # The programs spend most of their time waiting on the drive's
        # polls, so a few run side by side.
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            for (job, side), lines, error in pool.map(one, runs):
                if error:
                    errors.append(error)
                    continue
                results[side][job["id"]] = view_rows(normalise(lines))
                if side == "peer" and keep_logs:
                    os.makedirs(keep_logs, exist_ok=True)
                    with open(os.path.join(keep_logs, log_name(job["id"])), "w") as f:
                        f.write("\n".join(strip_log(lines)) + "\n")
    return results, errors


# ---------------------------------------------------------------------------
# The table.


def load_notes(path):
    notes = []
    with open(path) as f:
        for n, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            pattern, sep, why = line.partition(" | ")
            if not sep:
                raise SystemExit(f"{path}:{n}: expected 'job/step/side/what | why'")
            notes.append([pattern.strip(), why.strip(), 0])
    return notes


def explain(notes, key):
    for note in notes:
        if fnmatch.fnmatchcase(key, note[0]):
            note[2] += 1
            return note[1]
    return None


def md(s):
    return s.replace("|", "\\|")


def make_doc(seq_dir, notes_path, out_path):
    ours = read_seq(os.path.join(seq_dir, "norvane.seq"))
    peers = {}
    for job in JOBS:
        path = os.path.join(seq_dir, "peers", log_name(job["id"]))
        if os.path.exists(path):
            with open(path) as f:
                peers[job["id"]] = view_rows(normalise(f.read().splitlines()))
    notes = load_notes(notes_path)
    unexplained = 0
    out = []
    jobs = {j["id"]: j for j in JOBS}
    for jid in [j["id"] for j in JOBS]:
        if jid not in ours or jid not in peers:
            continue
        job = jobs[jid]
        (a, ad), (b, bd) = view_of(ours[jid]), view_of(peers[jid])
        out.append(f"\n## {jid}: {job['what']}\n")
        out.append(f"Norvane: `norvane-cli {job['norvane'].format(node=NODE)}`; "
                   f"{job['peer_name']}: `{job['peer'].format(node=NODE)}`"
                   + (f" (disc prepared with `{job['prep'].format(node=NODE, cli='norvane-cli')}`)" if job["prep"] else "") + ".\n")
        out.append(f"| Step | Norvane | {job['peer_name']} | Why they differ |")
        out.append("|---|---|---|---|")
        for step in STEPS:
            ka, kb = a.get(step, []), b.get(step, [])
            if not ka and not kb:
                continue
            whys = []
            for side, mine, other in (("norvane", ka, kb), ("peer", kb, ka)):
                for k in mine:
                    if k in other:
                        continue
                    why = explain(notes, f"{jid}/{step}/{side}/{k}")
                    if why is None:
                        unexplained += 1
                        why = f"UNEXPLAINED ({'only Norvane' if side == 'norvane' else 'only the peer'}: {k})"
                    if why not in whys:
                        whys.append(why)

            def cell(keys, details):
                return "<br>".join(md(k) + (f" ({md(details[(step, k)])})" if (step, k) in details else "")
                                   for k in keys) or "—"

            out.append(f"| {step} | {cell(ka, ad)} | {cell(kb, bd)} | {md(' '.join(whys)) if whys else 'same'} |")
    head = [
        "# Drive command sequences: Norvane against proven burners",
        "",
        "Generated by `scripts/drive-commands` from the virtual recorder's command records",
        "(`docs/drive-commands/norvane.seq`, `docs/drive-commands/peers/*.log`) and the hand-written reasons in `docs/drive-commands.notes`;",
        "do not edit by hand. Each job ran on a fresh virtual disc through the preload shim, once with",
        "`norvane-cli` and once with the other program. Commands are reduced to what a drive acts on",
        "(mode page 05h fields, speeds, reservation sizes, close functions, format and blank types,",
        "immediate bits); questions and polls repeated back to back are one row, a run of WRITEs one",
        "row. A step lists what each program sent in the order first sent; \"order\" is the sequence",
        "of steps. Every difference carries its reason; one without shows as UNEXPLAINED.",
        "",
        "The recorder offers BD-R in sequential recording mode only (no pseudo-overwrite profile or",
        "feature), so there is no BD-R POW case.",
        "",
        f"Unexplained differences: {unexplained}.",
    ]
    unused = [n[0] for n in notes if n[2] == 0]
    with open(out_path, "w") as f:
        f.write("\n".join(head + out) + "\n")
    return unexplained, unused


def tools_of(build):
    return (os.path.join(build, "cli", "norvane-cli"), os.path.join(build, "virtual", "libnorvane_virtual_shim.so"))


REMAKE = ("re-make the table: scripts/drive-commands BUILD_DIR (a reason for each new difference goes\n"
          "into docs/drive-commands.notes), read docs/drive-commands.md and commit it with\n"
          "docs/drive-commands/")


def check(tools, docs):
    """Our side recorded now against the kept sequences, and the table against
    what the kept sequences and notes make of it."""
    seq_dir = os.path.join(docs, "drive-commands")
    results, errors = record(tools, "norvane", None)
    for e in errors:
        print("error:", e)
    want = read_seq(os.path.join(seq_dir, "norvane.seq"))
    bad = bool(errors)
    for jid, got in sorted(results["norvane"].items()):
        if want.get(jid) == got:
            continue
        bad = True
        print(f"{jid}: Norvane's drive commands changed")
        import difflib
        for d in difflib.unified_diff(["  ".join(r).strip() for r in want.get(jid, [])],
                                      ["  ".join(r).strip() for r in got], "kept", "now", lineterm="", n=0):
            if not d.startswith(("---", "+++", "@@")):
                print("  " + d)
    with tempfile.TemporaryDirectory(prefix="drive-commands-doc-") as tmp:
        fresh = os.path.join(tmp, "drive-commands.md")
        unexplained, _ = make_doc(seq_dir, os.path.join(docs, "drive-commands.notes"), fresh)
        with open(fresh) as f, open(os.path.join(docs, "drive-commands.md")) as g:
            if f.read() != g.read():
                bad = True
                print("docs/drive-commands.md is not what the kept sequences and notes make")
        if unexplained:
            bad = True
            print(f"docs/drive-commands.md has {unexplained} unexplained differences")
    if bad:
        print("\nIf the change is meant, " + REMAKE + ".")
        return 1
    print(f"{len(results['norvane'])} jobs: Norvane's drive commands are the ones in docs/drive-commands.md")
    return 0


def main(argv):
    if len(argv) < 3:
        print(__doc__)
        return 2
    cmd = argv[1]
    if cmd == "run":
        tools = tools_of(os.path.abspath(argv[2]))
        out, side, only = ".", "both", None
        i = 3
        while i < len(argv):
            if argv[i] == "--norvane-only":
                side = "norvane"
            elif argv[i] == "--out" and i + 1 < len(argv):
                i += 1
                out = argv[i]
            elif argv[i] == "--jobs" and i + 1 < len(argv):
                i += 1
                only = set(argv[i].split(","))
            else:
                print(__doc__)
                return 2
            i += 1
        results, errors = record(tools, side, only, keep_logs=os.path.join(out, "peers"))
        for e in errors:
            print("error:", e, file=sys.stderr)
        os.makedirs(out, exist_ok=True)
        for name, got in (("norvane.seq", results["norvane"]),):
            path = os.path.join(out, name)
            # A partial run keeps the jobs it did not run.
            kept = read_seq(path) if os.path.exists(path) else {}
            if not only and not errors:
                kept = {}
            kept.update(got)
            write_seq(path, kept)
        return 1 if errors else 0
    if cmd == "check" and len(argv) == 5:
        return check((os.path.abspath(argv[2]), os.path.abspath(argv[3])), argv[4])
    if cmd == "doc" and len(argv) == 5:
        unexplained, unused = make_doc(argv[2], argv[3], argv[4])
        for u in unused:
            print("note matches no difference:", u, file=sys.stderr)
        print(f"{argv[4]}: {unexplained} unexplained differences")
        return 1 if unexplained else 0
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))

#!/usr/bin/env python3
"""Kills txmake with SIGKILL at random moments while it starts its tools, and
counts the tools left running afterwards, which must be none.

Usage: kill_test.py TXMAKE [KILLS] [SEED]

Each kill runs txmake in a fresh folder over 60 sources whose compiler sleeps
4 s, in a session of its own, serial or with -j15, and sends SIGKILL to txmake
alone or to its whole process group 0 to 50 ms after its start. 3 s after the
kill (the guard ends a tool within 2 s), every process that still carries the
kill's mark in its environment is a tool left behind: it is counted, then
killed. The kills of one mode overlap in time (one starts while earlier ones
wait out their 3 s), so a few hundred take about a minute. The figures are
printed a line a mode; the exit status is 1 when any tool was left.
"""

import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

WAIT_AFTER_KILL = 3.0
SOURCES = 60


def marked(marks):
    """The pids of the processes whose environment holds one of marks, by mark."""
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/environ" % entry, "rb") as f:
                environ = f.read()
        except OSError:
            continue
        for var in environ.split(b"\0"):
            if var.startswith(b"TXMAKE_KILL_MARK="):
                mark = var[len(b"TXMAKE_KILL_MARK="):].decode()
                if mark in marks:
                    found.setdefault(mark, []).append(int(entry))
                break
    return found


def lay_out(root):
    bin_dir = os.path.join(root, "bin")
    os.mkdir(bin_dir)
    for tool in ("txcc", "txasm", "txlink"):
        path = os.path.join(bin_dir, tool)
        with open(path, "w") as f:
            f.write("#!/bin/sh\nexec sleep 4\n")
        os.chmod(path, 0o755)
    return bin_dir


def project(folder):
    os.mkdir(folder)
    names = ["s%02d.c" % i for i in range(SOURCES)]
    with open(os.path.join(folder, "p.m"), "w") as f:
        f.write("[compile]\n" + "\n".join(names) + "\n[link]\n" + " ".join(n[:-1] + "o" for n in names) + "\n")
    for name in names:
        open(os.path.join(folder, name), "w").close()


def run_mode(txmake, root, bin_dir, name, args, group, kills, rng):
    pending = []  # (deadline, mark, folder)
    left = 0
    # Every process of a kill carries its mark, txmake's own included.
    def check(due_only):
        nonlocal left
        now = time.monotonic()
        due = [p for p in pending if not due_only or p[0] <= now]
        if not due:
            return
        found = marked({p[1] for p in due})
        for deadline, mark, folder in due:
            pids = found.get(mark, [])
            if pids:
                left += len(pids)
                print("  %s: %d process(es) left: %s" % (mark, len(pids), " ".join(map(str, pids))), flush=True)
                for pid in pids:
                    try:
                        os.kill(pid, signal.SIGKILL)
                    except OSError:
                        pass
            pending.remove((deadline, mark, folder))
            shutil.rmtree(folder, ignore_errors=True)

    for i in range(kills):
        mark = "%s-%d-%d" % (name, os.getpid(), i)
        folder = os.path.join(root, mark)
        project(folder)
        env = dict(os.environ)
        env["PATH"] = bin_dir + ":" + env.get("PATH", "/usr/bin:/bin")
        env["TXMAKE_KILL_MARK"] = mark
        delay = rng.uniform(0, 0.050)
        process = subprocess.Popen([txmake] + args + ["p"], cwd=folder, env=env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        time.sleep(delay)
        try:
            if group:
                os.killpg(process.pid, signal.SIGKILL)
            else:
                os.kill(process.pid, signal.SIGKILL)
        except OSError:
            pass
        process.wait()
        pending.append((time.monotonic() + WAIT_AFTER_KILL, mark, folder))
        check(True)
    while pending:
        time.sleep(0.1)
        check(True)
    print("%-16s %4d kills, %d tool process(es) left after %.0f s" % (name, kills, left, WAIT_AFTER_KILL), flush=True)
    return left


def main():
    if len(sys.argv) < 2:
        sys.stderr.write(__doc__)
        return 2
    txmake = os.path.abspath(sys.argv[1])
    kills = int(sys.argv[2]) if len(sys.argv) > 2 else 400
    seed = int(sys.argv[3]) if len(sys.argv) > 3 else int(time.time())
    rng = random.Random(seed)
    print("seed %d" % seed, flush=True)
    modes = [
        ("serial-alone", [], False),
        ("serial-group", [], True),
        ("j15-alone", ["-j15"], False),
        ("j15-group", ["-j15"], True),
    ]
    root = tempfile.mkdtemp(prefix="txmake-kill-")
    left = 0
    try:
        bin_dir = lay_out(root)
        for name, args, group in modes:
            left += run_mode(txmake, root, bin_dir, name, args, group, max(1, kills // len(modes)), rng)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    return 1 if left else 0


if __name__ == "__main__":
    sys.exit(main())

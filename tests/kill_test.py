#!/usr/bin/env python3
"""Kills txmake with SIGKILL at random moments while it starts its tools, and
counts the tools left running afterwards, which must be none; then kills it
again and again, each time running it again at once in the same folder, and
counts the half objects linked and the good objects deleted, which must be
none.

Usage: kill_test.py TXMAKE [KILLS] [SEED]

Each kill runs txmake in a fresh folder over 60 sources whose compiler sleeps
4 s, in a session of its own, serial or with -j15, and sends SIGKILL to txmake
alone or to its whole process group 0 to 50 ms after its start. 3 s after the
kill (the guard ends a tool within 2 s), every process that still carries the
kill's mark in its environment is a tool left behind: it is counted, then
killed. The kills of one mode overlap in time (one starts while earlier ones
wait out their 3 s), so a few hundred take about a minute. The figures are
printed a line a mode.

Then KILLS times for each of two compilers, txmake -j8 over 12 sources is
killed (SIGKILL to it alone or to its group, at random) 0 to 150 ms after its start, and run again at
once, while its guard may still be ending its tools. The compiler writes half
an object, waits, then writes the whole object; the second compiler ignores
SIGTERM and waits 3 s, so that only the guard's SIGKILL ends it. The linker
writes the objects it is given into the output. The rerun must end with
status 0, the output must hold every object whole, no process of the killed
run may be left once the rerun has ended, and every object must still be
there and whole once the killed run's last process (its guard) has gone.
Sixteen tries run at once, each in a folder of its own.

The exit status is 1 when any tool was left or any try went wrong.
"""

import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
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


RERUN_SOURCES = 12

COMPILER = """#!/bin/sh
for arg; do src=$arg; done
obj=${src%.c}.o
if [ -n "$TXMAKE_KILL_RERUN" ]; then
  echo "whole $src" > "$obj"
  exit 0
fi
[ -n "$DEAF" ] && trap '' TERM
echo "half $src" > "$obj"
sleep $PAUSE
echo "whole $src" > "$obj"
"""

LINKER = """#!/bin/sh
out= prev=
for word in $(cat "$2"); do
  [ "$prev" = -o ] && out=$word
  prev=$word
done
: > "$out"
for word in $(cat "$2"); do
  case $word in
    *.o) cat "$word" >> "$out" 2>/dev/null || echo "missing $word" >> "$out" ;;
  esac
done
"""


def lay_out_rerun(root, name, deaf):
    bin_dir = os.path.join(root, "bin-" + name)
    os.mkdir(bin_dir)
    pause = "3" if deaf else "0.02"
    for tool, text in (("txcc", COMPILER.replace("$DEAF", "1" if deaf else "").replace("$PAUSE", pause)),
                       ("txlink", LINKER)):
        path = os.path.join(bin_dir, tool)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, 0o755)
    return bin_dir


def rerun_project(folder):
    os.mkdir(folder)
    names = ["s%02d.c" % i for i in range(RERUN_SOURCES)]
    with open(os.path.join(folder, "p.m"), "w") as f:
        f.write("[compile]\n" + "\n".join(names) + "\n[link]\n" + " ".join(n[:-1] + "o" for n in names) +
                "\n[output]\nprog\n")
    for name in names:
        open(os.path.join(folder, name), "w").close()
    # Sources from the past, so that every object written now is newer.
    for name in names:
        os.utime(os.path.join(folder, name), (1e9, 1e9))
    return names


def one_rerun(txmake, root, bin_dir, mark, delay, group):
    """What went wrong in one kill and rerun: a list of words."""
    folder = os.path.join(root, mark)
    names = rerun_project(folder)
    env = dict(os.environ)
    env["PATH"] = bin_dir + ":" + env.get("PATH", "/usr/bin:/bin")
    env["TXMAKE_KILL_MARK"] = mark
    env.pop("TXMAKE_KILL_RERUN", None)
    process = subprocess.Popen([txmake, "-j8", "p"], cwd=folder, env=env, stdin=subprocess.DEVNULL,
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
    env["TXMAKE_KILL_MARK"] = mark + "-rerun"
    env["TXMAKE_KILL_RERUN"] = "1"
    rerun = subprocess.run([txmake, "-j8", "p"], cwd=folder, env=env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=60)
    wrong = []
    if rerun.returncode != 0:
        wrong.append("rerun-status-%d" % rerun.returncode)
    if marked({mark}):
        wrong.append("beside-old-tools")
    whole = "".join("whole %s\n" % n for n in names)
    try:
        with open(os.path.join(folder, "prog")) as f:
            if f.read() != whole:
                wrong.append("half-linked")
    except OSError:
        wrong.append("no-output")
    deadline = time.monotonic() + 10
    while marked({mark}) and time.monotonic() < deadline:
        time.sleep(0.05)
    for pid in marked({mark}).get(mark, []):
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
    for n in names:
        try:
            with open(os.path.join(folder, n[:-1] + "o")) as f:
                if f.read() != "whole %s\n" % n:
                    wrong.append("object-not-whole")
                    break
        except OSError:
            wrong.append("object-deleted")
            break
    if wrong:
        print("  %s (after %.0f ms): %s; %s" % (mark, delay * 1000, " ".join(wrong),
                                               rerun.stderr.decode(errors="replace").strip()), flush=True)
    shutil.rmtree(folder, ignore_errors=True)
    return wrong


def run_rerun_mode(txmake, root, name, deaf, tries, rng):
    bin_dir = lay_out_rerun(root, name, deaf)
    delays = [(rng.uniform(0, 0.150), rng.random() < 0.5) for _ in range(tries)]
    failed = []
    lock = threading.Lock()
    next_try = [0]

    def worker():
        while True:
            with lock:
                i = next_try[0]
                next_try[0] += 1
            if i >= tries:
                return
            wrong = one_rerun(txmake, root, bin_dir, "%s-%d-%d" % (name, os.getpid(), i), *delays[i])
            if wrong:
                with lock:
                    failed.append(wrong)

    threads = [threading.Thread(target=worker) for _ in range(16)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    half = sum(1 for w in failed if "half-linked" in w or "no-output" in w)
    deleted = sum(1 for w in failed if "object-deleted" in w or "object-not-whole" in w)
    print("%-16s %4d kills and reruns, %d failed: %d with a half or missing object linked, %d with an object "
          "deleted or not whole later" % (name, tries, len(failed), half, deleted), flush=True)
    return len(failed)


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
        for name, deaf in (("rerun", False), ("rerun-deaf-tool", True)):
            left += run_rerun_mode(txmake, root, name, deaf, kills, rng)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    return 1 if left else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Watching 100 rooms on the loopback stand-in platform, 5 of them going live, at the default pacing.

Run by run.sh, which builds what it needs. Measures the program and every process of its tree (its
browser and the recorders' ffmpegs) from /proc once a second, and what the system accounts to
them when they have ended; then, against the same stand-in, the peer: a bare headless Chromium,
already running, that opens the same room pages in new tabs one after another and closes each
once it has loaded, driven over its DevTools pipe by a few lines below.
usage: watch_bench.py <qiongzhi> <fixture server> <minutes>
"""
import json
import os
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time

ROOMS, LIVE = 100, 5
TICK = os.sysconf("SC_CLK_TCK")
PAGE_SIZE = os.sysconf("SC_PAGE_SIZE")
BROWSER_FLAGS = ["--no-sandbox", "--disable-gpu"] if os.geteuid() == 0 else ["--disable-gpu"]


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def process_table():
    """pid -> (parent, name, cpu seconds of its own, resident bytes) of every process now."""
    table = {}
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/stat") as f:
                stat = f.read()
            with open(f"/proc/{pid}/statm") as f:
                resident = int(f.read().split()[1]) * PAGE_SIZE
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        fields = stat[stat.rindex(")") + 2:].split()
        table[int(pid)] = (int(fields[1]), name, (int(fields[11]) + int(fields[12])) / TICK, resident)
    return table


def proportional_bytes(pid):
    """Its share of the memory it shares with others (PSS): the browser's processes share much."""
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1]) * 1024
    except OSError:
        pass
    return 0


def tree_of(root, table):
    tree, grew = {root}, True
    while grew:
        grew = False
        for pid, (parent, *_rest) in table.items():
            if parent in tree and pid not in tree:
                tree.add(pid)
                grew = True
    return tree & table.keys()


def start_stand_in(server, minutes):
    seconds = minutes * 60
    # The live starts spread over the first half of the run, each live until its end.
    step = max(seconds // 10, 5)
    stand_in = subprocess.Popen(
        [server, "--watch-rooms", str(ROOMS), "--live", str(LIVE), "--first", str(step), "--spacing", str(step),
         "--length", str(seconds * 2)],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    base = stand_in.stdout.readline().strip()
    return stand_in, base, time.monotonic()


def stop_stand_in(stand_in):
    stand_in.stdin.write("\n")
    stand_in.stdin.close()
    seen = stand_in.stdout.read().splitlines()
    stand_in.wait()
    return seen


def run_program(program, base, minutes, work):
    folder = os.path.join(work, "程序")
    os.makedirs(folder)
    binary = os.path.join(folder, "qiongzhi")
    shutil.copy2(program, binary)
    env = dict(os.environ, HOME=work, DISPLAY="", WAYLAND_DISPLAY="",
               QIONGZHI_LIVE_HOST=base.split("/watchroom")[0], QIONGZHI_BROWSER_FLAGS=" ".join(BROWSER_FLAGS))
    links = [f"{base}r{i}" for i in range(1, ROOMS + 1)]
    log = open(os.path.join(work, "watch.log"), "wb")
    cpu_before = children_cpu()
    started = time.monotonic()
    child = subprocess.Popen([binary, "watch", *links, "--dir", os.path.join(work, "down"), "--headless"],
                             env=env, stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    peak = peak_all = peak_pss = 0
    at_two_minutes = None
    memory = 0
    ffmpeg_cpu = {}  # pid -> its own cpu seconds, last seen
    own_cpu = 0.0  # the program's own threads, browser and tools not counted, last seen
    end = started + minutes * 60
    while time.monotonic() < end and child.poll() is None:
        table = process_table()
        tree = tree_of(child.pid, table)
        own_cpu = table.get(child.pid, (0, "", own_cpu, 0))[2]
        for pid in tree:
            if table[pid][1] == "ffmpeg":
                ffmpeg_cpu[pid] = table[pid][2]
        memory = sum(table[p][3] for p in tree if table[p][1] != "ffmpeg")
        peak = max(peak, memory)
        peak_pss = max(peak_pss, sum(proportional_bytes(p) for p in tree if table[p][1] != "ffmpeg"))
        peak_all = max(peak_all, sum(table[p][3] for p in tree))
        if at_two_minutes is None and time.monotonic() - started >= 120:
            at_two_minutes = memory
        time.sleep(1)
    crashed = child.poll()
    child.send_signal(signal.SIGINT)
    try:
        code = child.wait(90)
    except subprocess.TimeoutExpired:
        child.kill()
        code = child.wait()
    wall = time.monotonic() - started
    total_cpu = children_cpu() - cpu_before
    return {
        "wall": wall, "cpu": total_cpu - sum(ffmpeg_cpu.values()), "cpu_ffmpeg": sum(ffmpeg_cpu.values()),
        "cpu_own": own_cpu,
        "peak": peak, "peak_all": peak_all, "peak_pss": peak_pss, "at_two_minutes": at_two_minutes, "at_end": memory,
        "exit": code, "died_early": crashed is not None, "log": os.path.join(work, "watch.log"),
    }


class PipeBrowser:
    """Chromium over --remote-debugging-pipe: commands in on its descriptor 3, answers out on 4,
    each message ending with a NUL byte."""

    def __init__(self, work):
        self.commands, self.answers = os.path.join(work, "to-browser"), os.path.join(work, "from-browser")
        os.mkfifo(self.commands)
        os.mkfifo(self.answers)
        browser = shutil.which("chromium") or shutil.which("google-chrome")
        args = [browser, "--remote-debugging-pipe", "--headless=new", f"--user-data-dir={work}/peer-profile",
                "--no-first-run", "--no-default-browser-check", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", *BROWSER_FLAGS, "about:blank"]
        quoted = " ".join("'" + a.replace("'", "'\\''") + "'" for a in args)
        self.process = subprocess.Popen(["bash", "-c", f"exec {quoted} 3<'{self.commands}' 4>'{self.answers}'"],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.out = open(self.commands, "wb", buffering=0)
        self.inp = open(self.answers, "rb", buffering=0)
        self.buffer, self.next_id = b"", 0

    def message(self):
        while b"\0" not in self.buffer:
            chunk = self.inp.read(65536)
            if not chunk:
                raise RuntimeError("the browser went away")
            self.buffer += chunk
        text, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(text)

    def send(self, method, params=None, session=None):
        self.next_id += 1
        command = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            command["sessionId"] = session
        self.out.write(json.dumps(command).encode() + b"\0")
        return self.next_id

    def call(self, method, params=None, session=None):
        wanted = self.send(method, params, session)
        while True:
            m = self.message()
            if m.get("id") == wanted:
                return m.get("result", {})

    def wait_event(self, method, session):
        while True:
            m = self.message()
            if m.get("method") == method and m.get("sessionId") == session:
                return m

    def open_and_close(self, url):
        target = self.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = self.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        self.call("Page.enable", session=session)
        self.send("Page.navigate", {"url": url}, session)
        self.wait_event("Page.loadEventFired", session)
        self.call("Target.closeTarget", {"targetId": target})

    def close(self):
        self.send("Browser.close")
        try:
            self.process.wait(30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def peer_cpu(base, work, opens, gap):
    """CPU seconds of a bare headless Chromium's whole life, opening `opens` room pages."""
    folder = tempfile.mkdtemp(dir=work)
    before = children_cpu()
    browser = PipeBrowser(folder)
    browser.call("Browser.getVersion")
    for i in range(opens):
        browser.open_and_close(f"{base}r{1 + i % (ROOMS // LIVE - 1)}")  # rooms that never go live
        time.sleep(gap)
    browser.close()
    return children_cpu() - before


def main():
    program, server, minutes = sys.argv[1], sys.argv[2], float(sys.argv[3])
    work = tempfile.mkdtemp(prefix="qz-watch-bench-")
    try:
        stand_in, base, stand_in_started = start_stand_in(server, minutes)
        print(f"{ROOMS} rooms on {base}r1..r{ROOMS}, {LIVE} going live; default pacing; {minutes:g} min")
        ours = run_program(program, base, minutes, work)
        # The peer, measured in the same run on the same pages: a browser's life with N tabs less
        # the same life with none, per tab.
        opens = 30
        with_tabs = peer_cpu(base, work, opens, 0.2)
        without = peer_cpu(base, work, 0, 0)
        seen = stop_stand_in(stand_in)
        report(ours, seen, work, (with_tabs - without) / opens, with_tabs, without, opens)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def report(ours, seen, work, peer_per_open, with_tabs, without, opens):
    # The peer loaded its pages from the same stand-in, one load each.
    loads = sum(int(line.split()[2]) for line in seen if line.startswith("loads ")) - opens
    print(f"program: ran {ours['wall']:.0f} s, exit code {ours['exit']} after Ctrl+C"
          + (" (it ended by itself before the time was up)" if ours["died_early"] else ""))
    print("live starts to their recordings (target: within one round + 25 s = 325 s):")
    load_times = {line.split()[1]: line.split()[3:] for line in seen if line.startswith("loads ")}
    for line in seen:
        if line.startswith("live "):
            _, room, window, start, first, name = line.split()
            folder = os.path.join(work, "down", name)
            files = sorted(f for f in os.listdir(folder) if f.endswith(".mp4")) if os.path.isdir(folder) else []
            delay = f"{float(first) - float(start):.1f} s" if first != "-" else "not recorded within the run"
            print(f"  {room} ({name}) live at {float(start):.0f} s: {delay}; files {', '.join(files) or 'none'}; "
                  f"its page loaded at {', '.join(load_times.get(room, [])) or 'never'} s")
    mib = 1024 * 1024
    print(f"peak memory (RSS, program + browser, every process of its tree): {ours['peak'] / mib:.0f} MiB "
          f"(target at most 1024); counting shared pages once (PSS) {ours['peak_pss'] / mib:.0f} MiB; "
          f"RSS with the recorders' ffmpegs {ours['peak_all'] / mib:.0f} MiB")
    print(f"average CPU of program + browser: {100 * ours['cpu'] / ours['wall']:.1f} % of one core (target at most 25); "
          f"the recorders' ffmpegs besides: {100 * ours['cpu_ffmpeg'] / ours['wall']:.1f} %; of it the program's own "
          f"threads (the browser not counted): {100 * ours['cpu_own'] / ours['wall']:.1f} %")
    if ours["at_two_minutes"]:
        change = 100 * (ours["at_end"] - ours["at_two_minutes"]) / ours["at_two_minutes"]
        print(f"memory at the end vs after 2 min: {ours['at_end'] / mib:.0f} vs {ours['at_two_minutes'] / mib:.0f} MiB "
              f"({change:+.1f} %, target within 10 %)")
    else:
        print("memory after 2 min: the run was shorter")
    if loads:
        per_check = ours["cpu"] / loads
        print(f"per room check: {1000 * per_check:.1f} ms CPU over {loads} page loads; bare headless Chromium, "
              f"a new tab per page: {1000 * peer_per_open:.1f} ms ({with_tabs:.2f} s with {opens} tabs, "
              f"{without:.2f} s with none); ratio ours / peer {per_check / peer_per_open:.2f} (target at most 1.3)")
    print(f"room checks by the program: {loads}, of rooms up to "
          f"r{max((int(r[1:]) for r, t in load_times.items() if t), default=0)} (the peer's pages included)")
    print("the program's last lines:")
    with open(ours["log"], "rb") as f:
        lines = f.read().decode("utf-8", "replace").splitlines()
    for line in lines[-12:]:
        print("  " + line[:200])


if __name__ == "__main__":
    main()

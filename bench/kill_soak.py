#!/usr/bin/python3
"""The agent killed with SIGKILL at random moments of a transfer, again and again.

kill_soak.py BUILD_DIR [--count N] [--seed S] [--server vsftpd|pyftpdlib] [--rate B]
             [--scenarios upload,packed,download,local]

For each scenario (a plain upload, a packed upload, a download, each a move to or from a
local FTP server on 127.0.0.1, and a local move) and each of N rounds: a fresh file of a
seeded random size and content, one `tarnvik --headless --once` killed after a random delay
within the time a clean run takes, then passes until the transfer is over (at most --runs).
Then the file must be at its target whole (content hash), the source gone (the tasks move),
and no other name left on either side. Prints the figures per scenario; exits 1 when a file was lost
or spliced. The same seed gives the same files and the same kill delays.
"""
import argparse
import hashlib
import io
import os
import random
import signal
import sys
import time
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ftp_fixtures as fx  # noqa: E402

SCENARIOS = ["upload", "packed", "download", "local"]


def digest(data):
    return hashlib.sha256(data).hexdigest()


def read(path):
    with open(path, "rb") as f:
        return f.read()


class Soak:
    def __init__(self, args):
        self.args = args
        self.work = fx.work_folder("tarnvik-soak-")
        self.server = fx.Server(os.path.join(self.work, "server"), args.server, args.rate) \
            if set(args.scenarios) & {"upload", "packed", "download"} else None
        self.agent = fx.Agent(os.path.join(self.work, "agent"), fx.find_binary(args.build))
        self.src = os.path.join(self.work, "src")
        self.dst = os.path.join(self.work, "dst")
        os.makedirs(self.src)
        os.makedirs(self.dst)

    def close(self):
        if self.server:
            self.server.stop()
        fx.remove_tree(self.work)

    def clear(self):
        for folder in (self.src, self.dst):
            for name in os.listdir(folder):
                os.remove(os.path.join(folder, name))
        if self.server:
            self.server.clear()

    # Where the file starts, where it must end, and the task that moves it.
    def prepare(self, scenario, name, data):
        self.clear()
        if scenario == "download":
            source_folder, target_folder, target = self.server.folder, self.dst, name
            self.agent.ftp_task(self.server.url(name), os.path.join(self.dst, name), self.server)
        elif scenario == "local":
            source_folder, target_folder, target = self.src, self.dst, name
            self.agent.local_task(os.path.join(self.src, name), os.path.join(self.dst, name))
        else:
            packed = scenario == "packed"
            source_folder, target_folder = self.src, self.server.folder
            target = name + ".zip" if packed else name
            self.agent.ftp_task(os.path.join(self.src, name), self.server.url(name), self.server,
                                compression=int(packed))
        with open(os.path.join(source_folder, name), "wb") as f:
            f.write(data)
        return source_folder, target_folder, target

    def size_range(self, scenario):
        return (16 << 20, 64 << 20) if scenario == "local" else (256 << 10, 2 << 20)

    def clean_run_time(self, scenario, rng):
        """Seconds a clean run takes as a function of the file's size: (fixed, per byte),
        from runs with the smallest and the largest size."""
        low, high = self.size_range(scenario)
        times = {}
        for size in (low, high):
            samples = []
            for i in range(3):
                self.prepare(scenario, "calibrate%d.bin" % i, rng.randbytes(size))
                start = time.monotonic()
                status, out = self.agent.run()
                samples.append(time.monotonic() - start)
                if status != 0:
                    sys.exit("a clean %s run failed:\n%s" % (scenario, out))
            times[size] = fx.median(samples)
        per_byte = max(0.0, (times[high] - times[low]) / (high - low))
        return max(0.01, times[low] - per_byte * low), per_byte

    def delivered(self, scenario, target_path, name, data):
        """'whole', 'spliced' or 'missing'."""
        if not os.path.exists(target_path):
            return "missing"
        if scenario == "packed":
            try:
                with zipfile.ZipFile(io.BytesIO(read(target_path))) as z:
                    if z.namelist() != [name]:
                        return "spliced"
                    got = z.read(name)
            except (zipfile.BadZipFile, KeyError, OSError, EOFError):
                return "spliced"
        else:
            got = read(target_path)
        return "whole" if digest(got) == digest(data) else "spliced"

    def scenario(self, scenario, rng):
        figures = dict(rounds=0, killed=0, ended_first=0, whole=0, lost=0, spliced=0, stuck=0,
                       source_kept=0, leftovers=0, passes=0)
        fixed, per_byte = self.clean_run_time(scenario, rng)
        examples = []
        for i in range(self.args.count):
            name = "f%d.bin" % i
            data = rng.randbytes(rng.randint(*self.size_range(scenario)))
            # Anywhere within the time a clean run of this size takes.
            delay = rng.uniform(0, fixed + per_byte * len(data))
            source_folder, target_folder, target = self.prepare(scenario, name, data)
            figures["rounds"] += 1
            process = self.agent.start()
            time.sleep(delay)
            if process.poll() is None:
                process.send_signal(signal.SIGKILL)
                figures["killed"] += 1
            else:
                figures["ended_first"] += 1
            process.communicate()

            # Passes until the state is final: a move that finished needs none, and a later
            # pass of a finished move reports the target as existing, as any later run would.
            last = ""
            target_path = os.path.join(target_folder, target)
            for attempt in range(self.args.runs + 1):
                state = self.delivered(scenario, target_path, name, data)
                source_names = sorted(os.listdir(source_folder))
                target_names = sorted(os.listdir(target_folder))
                final = state == "whole" and source_names == [] and target_names == [target]
                if final or attempt == self.args.runs:
                    break
                figures["passes"] += 1
                _, last = self.agent.run()
            source_whole = any(digest(read(os.path.join(source_folder, n))) == digest(data)
                               for n in source_names if scenario != "packed" or not n.endswith(".zip"))
            flaw = None
            if state == "whole":
                figures["whole"] += 1
            elif state == "spliced":
                figures["spliced"] += 1
                flaw = "spliced"
            elif not source_whole:
                figures["lost"] += 1
                flaw = "lost"
            if not final:
                figures["stuck"] += 1
                flaw = flaw or "not final"
            if name in source_names:
                figures["source_kept"] += 1
                flaw = flaw or "source kept"
            if [n for n in source_names if n != name] or [n for n in target_names if n != target]:
                figures["leftovers"] += 1
                flaw = flaw or "leftovers"
            if flaw and len(examples) < 3:
                examples.append("%s round %d (kill after %.3f s): %s; source %s, target %s; last pass: %s" %
                                (scenario, i, delay, flaw, source_names, target_names,
                                 " | ".join(last.strip().splitlines()[-2:])))
        return (fixed, per_byte), figures, examples


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--count", type=int, default=50)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--server", choices=["vsftpd", "pyftpdlib"], default="vsftpd")
    parser.add_argument("--rate", type=int, default=4 << 20, help="server bytes a second per session")
    parser.add_argument("--runs", type=int, default=5, help="passes after a kill before the state must be final")
    parser.add_argument("--scenarios", default=",".join(SCENARIOS))
    args = parser.parse_args()
    args.scenarios = [s for s in args.scenarios.split(",") if s]
    for s in args.scenarios:
        if s not in SCENARIOS:
            sys.exit("unknown scenario %s" % s)

    soak = Soak(args)
    bad = 0
    try:
        print("kill soak: seed %d, %d rounds a scenario, %s server at %d B/s a session" %
              (args.seed, args.count, args.server, args.rate))
        for s in args.scenarios:
            rng = random.Random("%d/%s" % (args.seed, s))
            clean, f, examples = soak.scenario(s, rng)
            print("%-8s clean run %.3f s + %.3f s/MiB; rounds %d (killed %d, ended before the kill %d); whole %d, lost %d, "
                  "spliced %d, not final after the passes %d, source kept %d, leftovers %d; passes after kills %d" %
                  (s, clean[0], clean[1] * (1 << 20), f["rounds"], f["killed"], f["ended_first"], f["whole"], f["lost"], f["spliced"],
                   f["stuck"], f["source_kept"], f["leftovers"], f["passes"]))
            for e in examples:
                print("   " + e)
            sys.stdout.flush()
            bad += f["lost"] + f["spliced"]
    finally:
        soak.close()
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())

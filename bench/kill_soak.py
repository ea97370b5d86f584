#!/usr/bin/python3
"""The agent killed with SIGKILL at random moments of a transfer, again and again.

kill_soak.py BUILD_DIR [--count N] [--seed S] [--server vsftpd|pyftpdlib] [--rate B]
             [--scenarios upload,packed,download,local,http,mail,mail-data,sftp-upload,sftp-download,chain]

Scenarios, each a move (the source goes once the file has arrived):
  upload, packed, download  to or from an FTP server on 127.0.0.1 (packed: as a zip archive)
  local                     a local move
  http                      a download from nginx (its file stays, as HTTP cannot take it)
  mail                      a file mailed through the tests' SMTP server (aiosmtpd)
  mail-data                 the same, each kill within the DATA of the message: after the
                            server accepted DATA, at a random moment of the time the body takes
  sftp-upload, sftp-download  to or from OpenSSH's server with its own configuration and keys
  chain                     three tasks in one list: a download into outbox/, a masked local
                            move from outbox/ to stage/, a masked upload from stage/ to up/
For each scenario and each of N rounds: a fresh file of a seeded random size and content, one
`tarnvik --headless --once` killed after a random delay within the time a clean run takes,
then passes until the transfer is over (at most --runs). Then the file must be at its target
whole (content hash) exactly once, the source gone, and no other name left on either side.
A mail may arrive more than once (SMTP cannot always avoid it), and then must carry one
Message-ID; the mail scenarios say where the kills came (before DATA, within it before the
agent sent the final dot, after the dot was sent, after the whole message had reached the
server: by the server's event log and the agent's record, marked before the dot goes) and
how many mails arrived twice after each kind of kill.
Prints the figures per scenario; exits 1 when a file was lost, spliced, or a file target
received twice. The same seed gives the same files and the same kill delays.
"""
import argparse
import email
import email.policy
import hashlib
import io
import os
import pwd
import random
import signal
import sys
import time
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ftp_fixtures as fx  # noqa: E402

SCENARIOS = ["upload", "packed", "download", "local", "http", "mail", "mail-data", "sftp-upload", "sftp-download",
             "chain"]
FTP_SCENARIOS = {"upload", "packed", "download", "chain"}
MAIL_SCENARIOS = {"mail", "mail-data"}
SFTP_SCENARIOS = {"sftp-upload", "sftp-download"}
KILL_PHASES = ["before DATA", "within DATA before the dot", "after the dot was sent", "after the end reached the server"]


def digest(data):
    return hashlib.sha256(data).hexdigest()


def read(path):
    with open(path, "rb") as f:
        return f.read()


def names_in(folder):
    """The files in a folder and its subfolders, as relative paths (the folders themselves left out)."""
    out = []
    for root, _, files in os.walk(folder):
        out += [os.path.relpath(os.path.join(root, n), folder) for n in files]
    return sorted(out)


def mail_attachment(raw):
    """(attachment bytes, Message-ID) of a saved message, or (None, id) when it has none."""
    message = email.message_from_bytes(raw, policy=email.policy.default)
    parts = list(message.iter_parts()) if message.is_multipart() else []
    body = parts[1].get_payload(decode=True) if len(parts) > 1 else None
    return body, str(message["message-id"])


class Round:
    """Where one round's file starts and must end."""

    def __init__(self, source_folders, target_folder, target, kept=()):
        self.source_folders = source_folders  # must end empty but for the kept names
        self.target_folder = target_folder    # for mail: None (the server's messages are the target)
        self.target = target
        self.kept = set(kept)                 # (folder, name) that stay: an HTTP server's file


class Soak:
    def __init__(self, args):
        self.args = args
        self.work = fx.work_folder("tarnvik-soak-")
        wanted = set(args.scenarios)
        self.agent = fx.Agent(os.path.join(self.work, "agent"), fx.find_binary(args.build))
        self.server = fx.Server(self.mkdir("server"), args.server, args.rate) if wanted & FTP_SCENARIOS else None
        # nginx lets a second's worth of its rate go at once: a quarter of the rate and
        # larger files keep most of a body paced.
        self.http = fx.HttpServer(self.mkdir("http"), args.rate // 4) if "http" in wanted else None
        self.smtp = fx.SmtpServer(self.mkdir("smtp")) if wanted & MAIL_SCENARIOS else None
        self.ssh = fx.SshServer(self.mkdir("ssh"), self.agent.ssh_folder()) if wanted & SFTP_SCENARIOS else None
        self.src = self.mkdir("src")
        self.dst = self.mkdir("dst")
        self.remote = self.mkdir("remote")  # the SFTP server's folder
        self.outbox = self.mkdir("outbox")
        self.stage = self.mkdir("stage")
        if self.server:
            self.up = os.path.join(self.server.folder, "up")
            os.makedirs(self.up, exist_ok=True)
            os.chmod(self.up, 0o777)
            if args.server == "vsftpd":
                try:
                    ftp = pwd.getpwnam("ftp")
                    os.chown(self.up, ftp.pw_uid, ftp.pw_gid)
                except KeyError:
                    pass

    def mkdir(self, name):
        path = os.path.join(self.work, name)
        os.makedirs(path, exist_ok=True)
        return path

    def close(self):
        for server in (self.server, self.http, self.smtp, self.ssh):
            if server:
                server.stop()
        fx.remove_tree(self.work)

    def clear(self):
        for folder in (self.src, self.dst, self.remote, self.outbox, self.stage):
            fx.clear_folder(folder)
        for server in (self.server, self.http):
            if server:
                server.clear()
        if self.smtp:
            fx.clear_folder(self.smtp.folder)
            open(self.smtp.events, "w").close()

    # Where the file starts, where it must end, and the tasks that move it.
    def prepare(self, scenario, name, data):
        self.clear()
        a = self.agent
        if scenario == "download":
            r = Round([self.server.folder], self.dst, name)
            a.ftp_task(self.server.url(name), os.path.join(self.dst, name), self.server)
        elif scenario == "local":
            r = Round([self.src], self.dst, name)
            a.local_task(os.path.join(self.src, name), os.path.join(self.dst, name))
        elif scenario in ("upload", "packed"):
            packed = scenario == "packed"
            r = Round([self.src], self.server.folder, name + ".zip" if packed else name)
            a.ftp_task(os.path.join(self.src, name), self.server.url(name), self.server, compression=int(packed))
        elif scenario == "http":
            r = Round([self.http.folder], self.dst, name, kept=[(self.http.folder, name)])
            a.ftp_task(self.http.url(name), os.path.join(self.dst, name), self.http)
        elif scenario in MAIL_SCENARIOS:
            r = Round([self.src], None, name)
            a.mail_task(os.path.join(self.src, name), self.smtp)
        elif scenario == "sftp-upload":
            r = Round([self.src], self.remote, name)
            a.ftp_task(os.path.join(self.src, name), self.ssh.url(os.path.join(self.remote, name)), self.ssh)
        elif scenario == "sftp-download":
            r = Round([self.remote], self.dst, name)
            a.ftp_task(self.ssh.url(os.path.join(self.remote, name)), os.path.join(self.dst, name), self.ssh)
        elif scenario == "chain":
            # The server's up/ is the target; the rest of its folder is the first source.
            r = Round([self.server.folder, self.outbox, self.stage], self.up, name)
            a.tasks([a.ftp_lines(self.server.url(name), os.path.join(self.outbox, name), self.server, name="Fetch"),
                     a.local_lines(os.path.join(self.outbox, "*.bin"), os.path.join(self.stage, name), mask=1,
                                   name="Stage"),
                     a.ftp_lines(os.path.join(self.stage, "*.bin"), self.server.url("up/" + name), self.server,
                                 mask=1, name="Send")])
        else:
            raise ValueError(scenario)
        with open(os.path.join(r.source_folders[0], name), "wb") as f:
            f.write(data)
        return r

    def size_range(self, scenario):
        if scenario == "local":
            return 16 << 20, 64 << 20
        if scenario in MAIL_SCENARIOS or scenario in SFTP_SCENARIOS or scenario == "http":
            # Fast on loopback without a pace: larger files give the kills a transfer to meet.
            return 1 << 20, 8 << 20
        return 256 << 10, 2 << 20

    def mail_events(self):
        """(time, what) of the SMTP server's events so far."""
        out = []
        with open(self.smtp.events) as f:
            for line in f:
                stamp, what = line.split()
                out.append((float(stamp), what))
        return out

    def clean_run_time(self, scenario, rng):
        """Seconds a clean run takes as a function of the file's size: (fixed, per byte), from
        runs with the smallest and the largest size; for mail also the time from DATA to the
        end of the message, the same way."""
        low, high = self.size_range(scenario)
        times, data_times = {}, {}
        for size in (low, high):
            samples, data_samples = [], []
            for i in range(3):
                self.prepare(scenario, "calibrate%d.bin" % i, rng.randbytes(size))
                start = time.monotonic()
                status, out = self.agent.run()
                samples.append(time.monotonic() - start)
                if status != 0:
                    sys.exit("a clean %s run failed:\n%s" % (scenario, out))
                if scenario in MAIL_SCENARIOS:
                    events = dict((what, t) for t, what in self.mail_events())
                    data_samples.append(events["END"] - events["DATA"])
            times[size] = fx.median(samples)
            if data_samples:
                data_times[size] = fx.median(data_samples)

        def line(values):
            per_byte = max(0.0, (values[high] - values[low]) / (high - low))
            return max(0.01, values[low] - per_byte * low), per_byte
        return line(times), line(data_times) if data_times else None

    def delivered(self, scenario, r, name, data):
        """'whole', 'twice', 'spliced' or 'missing' (mail: 'twice' when more than one message
        arrived, each whole), with the Message-IDs for mail."""
        if scenario in MAIL_SCENARIOS:
            messages = [mail_attachment(m) for m in self.smtp.messages()]
            if not messages:
                return "missing", []
            ids = [i for _, i in messages]
            if any(body is None or digest(body) != digest(data) for body, _ in messages):
                return "spliced", ids
            return ("whole" if len(messages) == 1 else "twice"), ids
        target_path = os.path.join(r.target_folder, r.target)
        if not os.path.exists(target_path):
            return "missing", []
        if scenario == "packed":
            try:
                with zipfile.ZipFile(io.BytesIO(read(target_path))) as z:
                    if z.namelist() != [name]:
                        return "spliced", []
                    got = z.read(name)
            except (zipfile.BadZipFile, KeyError, OSError, EOFError):
                return "spliced", []
        else:
            got = read(target_path)
        return ("whole" if digest(got) == digest(data) else "spliced"), []

    def left(self, r):
        """Every name left on either side but the target and the kept source: (folder, name)."""
        out = []
        for folder in r.source_folders + ([r.target_folder] if r.target_folder else []):
            for n in names_in(folder):
                if folder == r.target_folder and n == r.target:
                    continue
                if (folder, n) in r.kept:
                    continue
                # The chain's target folder lies within its first source folder.
                if r.target_folder and os.path.join(folder, n).startswith(r.target_folder + os.sep):
                    continue
                out.append((folder, n))
        return out

    def kill_phase(self, killed_at, record):
        """Where a kill at killed_at came in a message's dialogue: by the server's events, and
        by the agent's record, which says "finishing" before the final dot goes out."""
        seen = [what for t, what in self.mail_events() if t <= killed_at]
        if "END" in seen:
            return KILL_PHASES[3]
        finishing = False
        try:
            with open(record) as f:
                finishing = "finishing 1" in f.read().splitlines()
        except OSError:
            pass
        if finishing:
            return KILL_PHASES[2]
        return KILL_PHASES[1] if "DATA" in seen else KILL_PHASES[0]

    def wait_for_data(self, process, limit=30.0):
        """Waits until the server accepted the message's DATA; False when the agent ended first."""
        end = time.monotonic() + limit
        while time.monotonic() < end and process.poll() is None:
            if any(what == "DATA" for _, what in self.mail_events()):
                return True
            time.sleep(0.002)
        return False

    def scenario(self, scenario, rng):
        figures = dict(rounds=0, killed=0, ended_first=0, whole=0, lost=0, spliced=0, twice=0, stuck=0,
                       source_kept=0, leftovers=0, passes=0)
        phases = {p: [0, 0] for p in KILL_PHASES}  # kills, mails that then arrived twice
        (fixed, per_byte), data_line = self.clean_run_time(scenario, rng)
        examples = []
        for i in range(self.args.count):
            name = "f%d.bin" % i
            data = rng.randbytes(rng.randint(*self.size_range(scenario)))
            if scenario == "mail-data":
                # Anywhere within the time the body of this size takes to reach the server.
                delay = rng.uniform(0, data_line[0] + data_line[1] * len(data))
            else:
                # Anywhere within the time a clean run of this size takes.
                delay = rng.uniform(0, fixed + per_byte * len(data))
            r = self.prepare(scenario, name, data)
            figures["rounds"] += 1
            process = self.agent.start()
            if scenario != "mail-data" or self.wait_for_data(process):
                time.sleep(delay)
            killed_at = time.time()
            if process.poll() is None:
                process.send_signal(signal.SIGKILL)
                figures["killed"] += 1
                killed = True
            else:
                figures["ended_first"] += 1
                killed = False
            process.communicate()
            phase = (self.kill_phase(killed_at, os.path.join(self.src, name + ".tarnvik-rec"))
                     if killed and scenario in MAIL_SCENARIOS else None)

            # Passes until the state is final: a move that finished needs none.
            last = ""
            for attempt in range(self.args.runs + 1):
                state, ids = self.delivered(scenario, r, name, data)
                left = self.left(r)
                final = state in ("whole", "twice") and not left
                if final or attempt == self.args.runs:
                    break
                figures["passes"] += 1
                _, last = self.agent.run()
            source_whole = any(digest(read(os.path.join(f, n))) == digest(data) for f, n in left
                               if scenario != "packed" or not n.endswith(".zip"))
            flaw = None
            if state == "whole":
                figures["whole"] += 1
            elif state == "twice":
                figures["whole"] += 1
                figures["twice"] += 1
                if len(set(ids)) != 1:
                    flaw = "twice under different Message-IDs %s" % ids
            elif state == "spliced":
                figures["spliced"] += 1
                flaw = "spliced"
            elif not source_whole:
                figures["lost"] += 1
                flaw = "lost"
            if phase:
                phases[phase][0] += 1
                phases[phase][1] += state == "twice"
            if not final:
                figures["stuck"] += 1
                flaw = flaw or "not final"
            if any(n == name for f, n in left if (f, n) not in r.kept):
                figures["source_kept"] += 1
                flaw = flaw or "source kept"
            if any(n != name for _, n in left):
                figures["leftovers"] += 1
                flaw = flaw or "leftovers"
            if flaw and len(examples) < 3:
                examples.append("%s round %d (kill after %.3f s%s): %s; left %s; last pass: %s" %
                                (scenario, i, delay, ", " + phase if phase else "", flaw,
                                 [os.path.relpath(os.path.join(f, n), self.work) for f, n in left],
                                 " | ".join(last.strip().splitlines()[-2:])))
        return (fixed, per_byte), figures, phases, examples


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--count", type=int, default=50)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--server", choices=["vsftpd", "pyftpdlib"], default="vsftpd")
    parser.add_argument("--rate", type=int, default=4 << 20,
                        help="FTP and HTTP server bytes a second per session")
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
            clean, f, phases, examples = soak.scenario(s, rng)
            print("%-13s clean run %.3f s + %.3f s/MiB; rounds %d (killed %d, ended before the kill %d); whole %d, "
                  "lost %d, spliced %d, twice %d, not final after the passes %d, source kept %d, leftovers %d; "
                  "passes after kills %d" %
                  (s, clean[0], clean[1] * (1 << 20), f["rounds"], f["killed"], f["ended_first"], f["whole"],
                   f["lost"], f["spliced"], f["twice"], f["stuck"], f["source_kept"], f["leftovers"], f["passes"]))
            if s in MAIL_SCENARIOS:
                print("              kills: %s" % "; ".join("%s %d (then twice %d)" % (p, phases[p][0], phases[p][1])
                                                        for p in KILL_PHASES))
            for e in examples:
                print("   " + e)
            sys.stdout.flush()
            bad += f["lost"] + f["spliced"] + (f["twice"] if s not in MAIL_SCENARIOS else 0)
    finally:
        soak.close()
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())

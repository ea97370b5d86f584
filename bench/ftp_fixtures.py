"""What the benchmark and soak scripts share: FTP servers on 127.0.0.1 started and stopped by
pid, a program folder whose Init.txt holds one task, and one pass of the agent in it."""
import os
import pwd
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
PYTHON = "/usr/bin/python3"  # the Debian interpreter, which has python3-pyftpdlib


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_listening(port, process, limit=10.0):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if process.poll() is not None:
            return False
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.2):
                return True
        except OSError:
            time.sleep(0.05)
    return False


class Server:
    """One FTP server; `folder` is the served folder on disk, `remote` the same folder as the
    server names it, `user`/`password` a login with every right on it."""

    def __init__(self, work, kind="vsftpd", rate=0):
        self.kind = kind
        self.work = work
        self.process = None
        for _ in range(3):
            self.port = free_port()
            if self._start(rate):
                return
        raise RuntimeError("the %s server did not start; see %s.out in %s" % (kind, kind, work))

    def _start(self, rate):
        if self.kind == "vsftpd":
            root = os.path.join(self.work, "root")
            empty = os.path.join(self.work, "empty")
            self.folder = os.path.join(root, "pub")
            os.makedirs(self.folder, exist_ok=True)
            os.makedirs(empty, exist_ok=True)
            os.chmod(self.folder, 0o777)
            try:
                ftp = pwd.getpwnam("ftp")
                os.chown(self.folder, ftp.pw_uid, ftp.pw_gid)
            except KeyError:
                pass
            self.remote, self.user, self.password = "/pub/", "anonymous", "bench@"
            config = os.path.join(self.work, "vsftpd.conf")
            lines = ["listen=YES", "listen_ipv6=NO", "listen_address=127.0.0.1", "listen_port=%d" % self.port,
                     "background=NO", "anonymous_enable=YES", "local_enable=NO", "no_anon_password=YES",
                     "write_enable=YES", "anon_upload_enable=YES", "anon_mkdir_write_enable=YES",
                     "anon_other_write_enable=YES", "anon_world_readable_only=NO", "anon_umask=022",
                     "anon_root=" + root, "secure_chroot_dir=" + empty, "ftp_username=ftp", "seccomp_sandbox=NO",
                     "connect_from_port_20=NO", "pasv_enable=YES", "use_localtime=NO", "xferlog_enable=NO"]
            if rate:
                lines.append("anon_max_rate=%d" % rate)
            with open(config, "w") as f:
                f.write("\n".join(lines) + "\n")
            argv = ["/usr/sbin/vsftpd", config]
        else:
            self.folder = os.path.join(self.work, "root")
            os.makedirs(self.folder, exist_ok=True)
            self.remote, self.user, self.password = "/", "tester", "secret"
            argv = [PYTHON, os.path.join(SOURCE, "tests", "support", "ftp_server.py"), str(self.port), self.folder]
            if rate:
                argv += ["--rate", str(rate)]
        out = open(os.path.join(self.work, self.kind + ".out"), "w")
        self.process = subprocess.Popen(argv, stdout=out, stderr=subprocess.STDOUT)
        if wait_listening(self.port, self.process):
            return True
        self.stop()
        return False

    def url(self, name):
        return "ftp://127.0.0.1%s%s" % (self.remote, name)

    def clear(self):
        for name in os.listdir(self.folder):
            os.remove(os.path.join(self.folder, name))

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process = None


OPTIONS = ["[Options]", "Period = 30", "WatchPeriod = 15", "SyncType = 0", "AutoStart = 0", "MakeConnect = 0",
           "MakeDisconnect = 0", "Repair = 0", "WatchConnection = 0", "Started = 1", "LogFile = 0",
           "AttemptNum = 1", "Updates = 0", "RemoveUpdate = 0", "UrgentUpdate = 0",
           'UpdatePath = "ftp://update.invalid/%v.zip"', 'LogPath = "journal.txt"', "LogMaxSize = 0.50"]


class Agent:
    """A program folder with one task in its Init.txt, run as scripts run it."""

    def __init__(self, work, binary):
        self.binary = binary
        self.home = os.path.join(work, "home")
        self.config = os.path.join(work, "config")
        os.makedirs(self.home, exist_ok=True)
        os.makedirs(self.config, exist_ok=True)

    def ftp_task(self, source, target, server, port=None, copy=0, compression=0, rewrite=0):
        self._write(["Type = 0", 'Name = "Task"', 'From = "%s"' % source, 'To = "%s"' % target,
                     'Login = "%s"' % server.user, 'Password = "%s"' % server.password,
                     "Port = %d" % (port or server.port), "Copy = %d" % copy, "Passive = 1",
                     "Rewrite = %d" % rewrite, "Compression = %d" % compression, "Mask = 0"])

    def local_task(self, source, target, copy=0, rewrite=0):
        self._write(["Type = 1", 'Name = "Task"', 'From = "%s"' % source, 'To = "%s"' % target,
                     "Rewrite = %d" % rewrite, "Copy = %d" % copy, "Mask = 0"])

    def _write(self, task):
        with open(os.path.join(self.home, "Init.txt"), "w", newline="") as f:
            f.write("\r\n".join(OPTIONS + ["[Tasks]"] + task + ["-"]) + "\r\n")

    def argv(self):
        return [self.binary, "--headless", "--once", "--home", self.home]

    def env(self):
        return dict(os.environ, XDG_CONFIG_HOME=self.config)

    def start(self):
        return subprocess.Popen(self.argv(), env=self.env(), stdout=subprocess.PIPE, stderr=subprocess.STDOUT)

    def run(self, limit=120):
        """One pass to its end: (exit status, output)."""
        p = subprocess.run(self.argv(), env=self.env(), stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           timeout=limit)
        return p.returncode, p.stdout.decode("utf-8", "replace")


def work_folder(prefix, under=None):
    return tempfile.mkdtemp(prefix=prefix, dir=under or os.environ.get("TMPDIR", "/var/tmp"))


def find_binary(build):
    binary = os.path.join(build, "tarnvik")
    if not os.access(binary, os.X_OK):
        sys.exit("no agent at %s: build it first (make build-release)" % binary)
    return binary


def median(values):
    v = sorted(values)
    n = len(v)
    return v[n // 2] if n % 2 else (v[n // 2 - 1] + v[n // 2]) / 2


def remove_tree(path):
    shutil.rmtree(path, ignore_errors=True)

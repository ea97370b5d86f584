"""What the benchmark and soak scripts share: FTP, HTTP, SMTP and SSH servers on 127.0.0.1
started and stopped by pid, a program folder whose Init.txt holds its tasks, and one pass of
the agent in it."""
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
        elif self.kind in ("proftpd", "pure-ftpd"):
            argv = self._packaged()
        else:
            self.folder = os.path.join(self.work, "root")
            os.makedirs(self.folder, exist_ok=True)
            self.remote, self.user, self.password = "/", "tester", "secret"
            argv = [PYTHON, os.path.join(SOURCE, "tests", "support", "ftp_server.py"), str(self.port), self.folder]
            if rate:
                argv += ["--rate", str(rate)]
        self.process = start_listening(argv, os.path.join(self.work, self.kind + ".out"), self.port)
        return self.process is not None

    def _packaged(self):
        """proftpd or pure-ftpd as the tests run them (tests/support/ftp_server.cpp), unpacked
        by `make servers`: the virtual user tester/secret, jailed in its folder when root."""
        servers = os.environ.get("TARNVIK_SERVERS_DIR", os.path.join(SOURCE, "build", "servers"))
        self.folder = os.path.join(self.work, "root")
        os.makedirs(self.folder, exist_ok=True)
        # The server enters the home as the user: the folders above must let it pass.
        for folder in (os.path.dirname(self.work), self.work):
            os.chmod(folder, os.stat(folder).st_mode & 0o777 | 0o711)
        os.chmod(self.folder, 0o777)
        self.remote, self.user, self.password = "/", "tester", "secret"
        root = os.getuid() == 0
        uid, gid = os.getuid(), os.getgid()
        if root:
            try:
                ftp = pwd.getpwnam("ftp")
                uid, gid = ftp.pw_uid, ftp.pw_gid
            except KeyError:
                pass
            os.chown(self.folder, uid, gid)
        secret = ("$6$tarnviktest$TwIKlKUOH1SRUzfwVqdnzJ8/OQ1kgP8.jDEHIWbuEV2x8EUHCR9UAvk.i87EfDGqJlhL2BL5VUUb0/"
                  "E35l7de0")
        w = lambda name: os.path.join(self.work, name)
        if self.kind == "proftpd":
            program = os.path.join(servers, "proftpd", "usr", "sbin", "proftpd")
            if not os.access(program, os.X_OK):
                raise RuntimeError("%s is missing: run make servers" % program)
            for name, text in (("passwd", "tester:%s:%d:%d::%s:/bin/sh\n" % (secret, uid, gid, self.folder)),
                               ("group", "tester:x:%d:\n" % gid)):
                with open(w(name), "w") as f:
                    f.write(text)
                os.chmod(w(name), 0o600)
            import grp
            lines = ["ServerType standalone", "DefaultAddress 127.0.0.1", "Port %d" % self.port, "UseIPv6 off",
                     "PidFile " + w("proftpd.pid"), "ScoreboardFile " + w("proftpd.scoreboard"), "DelayTable none",
                     "WtmpLog off", "UseReverseDNS off", "TransferLog none", "SystemLog " + w("system.log"),
                     "AuthOrder mod_auth_file.c", "AuthUserFile " + w("passwd"), "AuthGroupFile " + w("group"),
                     "RequireValidShell off", "Umask 022", "AllowOverwrite on", "ControlsEngine off",
                     "User " + pwd.getpwuid(uid).pw_name, "Group " + grp.getgrgid(gid).gr_name]
            if root:
                lines.append("DefaultRoot ~")
            with open(w("proftpd.conf"), "w") as f:
                f.write("\n".join(lines) + "\n")
            return [program, "--nodaemon", "-c", w("proftpd.conf")]
        program = os.path.join(servers, "pure-ftpd", "usr", "sbin", "pure-ftpd")
        pure_pw = os.path.join(servers, "pure-ftpd", "usr", "bin", "pure-pw")
        if not os.access(program, os.X_OK):
            raise RuntimeError("%s is missing: run make servers" % program)
        with open(w("pureftpd.passwd"), "w") as f:
            f.write("tester:%s:%d:%d::%s/./::::::::::::\n" % (secret, uid, gid, self.folder))
        subprocess.run([pure_pw, "mkdb", w("pureftpd.pdb"), "-f", w("pureftpd.passwd")], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        argv = [program, "-S", "127.0.0.1,%d" % self.port, "-l", "puredb:" + w("pureftpd.pdb"), "-E", "-H"]
        if root:
            argv.append("-A")
        return argv

    def url(self, name):
        return "ftp://127.0.0.1%s%s" % (self.remote, name)

    def clear(self):
        clear_folder(self.folder)

    def stop(self):
        stop_process(self.process)
        self.process = None


def clear_folder(folder):
    """Removes the files in folder and in its subfolders; the folders stay."""
    for name in os.listdir(folder):
        path = os.path.join(folder, name)
        if os.path.isdir(path) and not os.path.islink(path):
            clear_folder(path)
        else:
            os.remove(path)


def stop_process(process):
    if process and process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def start_listening(argv, out_path, port):
    """Starts a server by argv; the process once it listens on port, else None."""
    out = open(out_path, "w")
    process = subprocess.Popen(argv, stdout=out, stderr=subprocess.STDOUT)
    if wait_listening(port, process):
        return process
    stop_process(process)
    return None


class HttpServer:
    """nginx serving `folder`, each connection paced at rate bytes a second (0: no pace)."""

    def __init__(self, work, rate=0):
        self.work = work
        self.folder = os.path.join(work, "root")
        os.makedirs(self.folder, exist_ok=True)
        self.process = None
        for _ in range(3):
            self.port = free_port()
            config = os.path.join(work, "nginx.conf")
            pace = " limit_rate %d;\n" % rate if rate else ""
            user = "user root;\n" if os.getuid() == 0 else ""
            with open(config, "w") as f:
                f.write("daemon off;\nmaster_process on;\nworker_processes 1;\n" + user +
                        "pid %s/nginx.pid;\nerror_log %s/error.log;\nevents { worker_connections 64; }\n"
                        "http {\n access_log off;\n sendfile on;\n%s client_body_temp_path %s;\n"
                        " proxy_temp_path %s;\n fastcgi_temp_path %s;\n uwsgi_temp_path %s;\n scgi_temp_path %s;\n"
                        " default_type application/octet-stream;\n server {\n  listen 127.0.0.1:%d;\n  root %s;\n }\n}\n"
                        % ((work, work, pace) + (work,) * 5 + (self.port, self.folder)))
            self.process = start_listening(["/usr/sbin/nginx", "-p", work, "-c", config],
                                           os.path.join(work, "nginx.out"), self.port)
            if self.process:
                return
        raise RuntimeError("nginx did not start; see nginx.out in %s" % work)

    def url(self, name):
        return "http://127.0.0.1:%d/%s" % (self.port, name)

    def clear(self):
        clear_folder(self.folder)

    def stop(self):
        stop_process(self.process)
        self.process = None


class SmtpServer:
    """The tests' aiosmtpd server (login tester/secret); message N is saved as N.eml in
    `folder`, and `events` logs when each message's DATA began, ended and was saved."""

    user, password = "tester", "secret"

    def __init__(self, work):
        self.work = work
        self.folder = os.path.join(work, "mail")
        os.makedirs(self.folder, exist_ok=True)
        self.events = os.path.join(work, "events.log")
        self.process = None
        for _ in range(3):
            self.port = free_port()
            self.process = start_listening(
                [PYTHON, os.path.join(SOURCE, "tests", "support", "smtp_server.py"), str(self.port), self.folder,
                 "--raw", "--event-log", self.events], os.path.join(work, "smtp.out"), self.port)
            if self.process:
                return
        raise RuntimeError("the SMTP server did not start; see smtp.out in %s" % work)

    def messages(self):
        """The saved messages' bytes, in the order the server took them."""
        out = []
        numbers = sorted(int(n[:-4]) for n in os.listdir(self.folder) if n.endswith(".eml"))
        for n in numbers:
            with open(os.path.join(self.folder, "%d.eml" % n), "rb") as f:
                out.append(f.read())
        return out

    def stop(self):
        stop_process(self.process)
        self.process = None


class SshServer:
    """OpenSSH's server with its own host key and configuration, internal SFTP, serving the
    whole file system as the account that runs it; the agent's key (made in `agent_ssh`, the
    agent's SSH folder, with its known_hosts line) is the one authorized."""

    def __init__(self, work, agent_ssh):
        self.work = work
        self.process = None
        os.makedirs(agent_ssh, exist_ok=True)
        if os.getuid() == 0:
            os.makedirs("/run/sshd", exist_ok=True)
        host_key = os.path.join(work, "host_key")
        agent_key = os.path.join(agent_ssh, "id_ed25519")
        for key in (host_key, agent_key):
            subprocess.run(["/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "soak", "-f", key],
                           check=True, stdout=subprocess.DEVNULL)
        authorized = os.path.join(work, "authorized_keys")
        shutil.copyfile(agent_key + ".pub", authorized)
        os.chmod(authorized, 0o600)
        self.user = pwd.getpwuid(os.getuid()).pw_name
        for _ in range(3):
            self.port = free_port()
            config = os.path.join(work, "sshd_config")
            with open(config, "w") as f:
                f.write("ListenAddress 127.0.0.1:%d\nHostKey %s\nAuthorizedKeysFile %s\nPidFile none\nUsePAM no\n"
                        "StrictModes no\nPermitRootLogin yes\nPasswordAuthentication no\n"
                        "KbdInteractiveAuthentication no\nMaxStartups 100\nLogLevel ERROR\n"
                        "Subsystem sftp internal-sftp\n" % (self.port, host_key, authorized))
            self.process = start_listening(["/usr/sbin/sshd", "-D", "-e", "-f", config],
                                           os.path.join(work, "sshd.out"), self.port)
            if self.process:
                break
        if not self.process:
            raise RuntimeError("sshd did not start; see sshd.out in %s" % work)
        with open(host_key + ".pub") as f:
            key = " ".join(f.read().split()[:2])
        with open(os.path.join(agent_ssh, "known_hosts"), "w") as f:
            f.write("[127.0.0.1]:%d %s\n" % (self.port, key))

    def url(self, path):
        return "sftp://127.0.0.1" + path

    def stop(self):
        stop_process(self.process)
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
        self.options = []  # further [Options] lines, such as "RateLimit = 400"

    # Each *_task writes an Init.txt with that one task; the *_lines give a task's lines for
    # a list of several (tasks()).
    def ftp_task(self, source, target, server, port=None, copy=0, compression=0, rewrite=0):
        self.tasks([self.ftp_lines(source, target, server, port, copy, compression, rewrite)])

    def local_task(self, source, target, copy=0, rewrite=0):
        self.tasks([self.local_lines(source, target, copy, rewrite)])

    def mail_task(self, source, server, copy=0, compression=0):
        self.tasks([self.mail_lines(source, server, copy, compression)])

    @staticmethod
    def ftp_lines(source, target, server, port=None, copy=0, compression=0, rewrite=0, mask=0, name="Task"):
        """An FTP, SFTP or HTTP task (the kind follows from the locations)."""
        return ["Type = 0", 'Name = "%s"' % name, 'From = "%s"' % source, 'To = "%s"' % target,
                'Login = "%s"' % getattr(server, "user", ""), 'Password = "%s"' % getattr(server, "password", ""),
                "Port = %d" % (port or server.port), "Copy = %d" % copy, "Passive = 1",
                "Rewrite = %d" % rewrite, "Compression = %d" % compression, "Mask = %d" % mask]

    @staticmethod
    def local_lines(source, target, copy=0, rewrite=0, mask=0, name="Task"):
        return ["Type = 1", 'Name = "%s"' % name, 'From = "%s"' % source, 'To = "%s"' % target,
                "Rewrite = %d" % rewrite, "Copy = %d" % copy, "Mask = %d" % mask]

    @staticmethod
    def mail_lines(source, server, copy=0, compression=0, name="Task"):
        return ["Type = 2", 'Name = "%s"' % name, 'From = "%s"' % source, 'SMTPserver = "127.0.0.1"',
                'Login = "%s"' % server.user, 'Password = "%s"' % server.password, "Port = %d" % server.port,
                'Email = "agent@tarnvik.test"', 'EmailRcpt = "office@tarnvik.test"', "Copy = %d" % copy,
                "Compression = %d" % compression, "Mask = 0"]

    def tasks(self, tasks):
        lines = OPTIONS + self.options + ["[Tasks]"]
        for task in tasks:
            lines += task + ["-"]
        with open(os.path.join(self.home, "Init.txt"), "w", newline="") as f:
            f.write("\r\n".join(lines) + "\r\n")

    def ssh_folder(self):
        """Where the agent looks for its SSH keys and known_hosts."""
        return os.path.join(self.config, "tarnvik", "ssh")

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

#!/usr/bin/python3
"""OpenSSH's sftp-server behind a relay that fails one request, for sshd's Subsystem line.

sftp_relay.py STATE --fail-request N --fail-how HOW [--server PATH]
The relay runs the real sftp-server and passes every packet through, counting the client's
requests over every session (the count lives in STATE/count, as each session is a process of
its own; INIT is request 1). The N-th request fails once, as HOW says:
  refuse  it is not carried out and is answered SSH_FX_FAILURE
  cut     it is carried out, then the session is cut before its reply (the sshd process of
          the session is killed, so the client's connection drops)
  silent  it is carried out, its reply never comes, and the session takes no further request
When the fault fires, a line goes to STATE/faults.log: N, how, the request's type by name and
its id.
"""
import argparse
import fcntl
import os
import select
import signal
import struct
import subprocess
import sys

NAMES = {1: "INIT", 3: "OPEN", 4: "CLOSE", 5: "READ", 6: "WRITE", 7: "LSTAT", 8: "FSTAT", 9: "SETSTAT",
         10: "FSETSTAT", 11: "OPENDIR", 12: "READDIR", 13: "REMOVE", 14: "MKDIR", 15: "RMDIR", 16: "REALPATH",
         17: "STAT", 18: "RENAME", 19: "READLINK", 20: "SYMLINK", 200: "EXTENDED"}
SSH_FXP_STATUS = 101
SSH_FX_FAILURE = 4


def next_request(state):
    """Counts one request over every session; its number."""
    path = os.path.join(state, "count")
    with open(path, "a+") as f:
        fcntl.flock(f, fcntl.LOCK_EX)
        f.seek(0)
        n = int(f.read() or "0") + 1
        f.seek(0)
        f.truncate()
        f.write(str(n))
        return n


def packets(buffer):
    """Whole packets at the front of buffer, and what is left."""
    out = []
    while len(buffer) >= 4:
        length = struct.unpack(">I", buffer[:4])[0]
        if len(buffer) < 4 + length:
            break
        out.append(buffer[:4 + length])
        buffer = buffer[4 + length:]
    return out, buffer


def request_id(packet):
    return struct.unpack(">I", packet[5:9])[0] if packet[4] != 1 and len(packet) >= 9 else None


def session_processes():
    """The sshd processes of this session above the relay (named "sshd: ..."), nearest first;
    the listener (whose title says so) is not among them."""
    out = []
    pid = os.getppid()
    while pid > 1:
        try:
            with open("/proc/%d/cmdline" % pid, "rb") as f:
                cmdline = f.read()
            with open("/proc/%d/stat" % pid) as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
        except OSError:
            break
        if b"[listener]" in cmdline:
            break
        if cmdline.startswith(b"sshd: "):
            out.append(pid)
        elif out:
            break
        pid = parent
    return out


def write_all(fd, data):
    while data:
        data = data[os.write(fd, data):]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("state")
    parser.add_argument("--fail-request", type=int, default=0)
    parser.add_argument("--fail-how", choices=["refuse", "cut", "silent"], default="refuse")
    parser.add_argument("--server", default="/usr/lib/openssh/sftp-server")
    args = parser.parse_args()
    server = subprocess.Popen([args.server], stdin=subprocess.PIPE, stdout=subprocess.PIPE, bufsize=0)
    client_in, client_out = sys.stdin.fileno(), sys.stdout.fileno()
    server_in, server_out = server.stdin.fileno(), server.stdout.fileno()
    from_client = b""
    from_server = b""
    failed_id = None  # the id whose reply ends the session (cut) or is the last forwarded (silent)
    muted = False

    def fired(packet):
        with open(os.path.join(args.state, "faults.log"), "a") as log:
            log.write("%d %s %s %s\n" % (args.fail_request, args.fail_how, NAMES.get(packet[4], str(packet[4])),
                                         request_id(packet)))

    while True:
        ready, _, _ = select.select([client_in, server_out], [], [])
        if client_in in ready:
            data = os.read(client_in, 65536)
            if not data:
                break
            whole, from_client = packets(from_client + data)
            for packet in whole:
                if muted:
                    continue
                if next_request(args.state) != args.fail_request:
                    write_all(server_in, packet)
                    continue
                fired(packet)
                if args.fail_how == "refuse" and request_id(packet) is not None:
                    message = b"refused (fault)"
                    body = (struct.pack(">BII", SSH_FXP_STATUS, request_id(packet), SSH_FX_FAILURE) +
                            struct.pack(">I", len(message)) + message + struct.pack(">I", 0))
                    write_all(client_out, struct.pack(">I", len(body)) + body)
                    continue
                if args.fail_how == "refuse":
                    # INIT has no status to answer with: the session ends instead.
                    return
                failed_id = request_id(packet) if request_id(packet) is not None else -1
                write_all(server_in, packet)
        if server_out in ready:
            data = os.read(server_out, 65536)
            if not data:
                break
            whole, from_server = packets(from_server + data)
            for packet in whole:
                if muted:
                    continue
                answers = failed_id is not None and (packet[4] == 2 if failed_id == -1 else request_id(packet) == failed_id)
                if not answers:
                    write_all(client_out, packet)
                    continue
                if args.fail_how == "cut":
                    for pid in session_processes():
                        os.kill(pid, signal.SIGKILL)
                    return
                muted = True
    server.kill()


if __name__ == "__main__":
    main()

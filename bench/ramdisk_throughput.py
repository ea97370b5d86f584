#!/usr/bin/python3
"""Throughput where the disk is not the limit: a 256 MiB file downloaded from and uploaded to
vsftpd on 127.0.0.1, the server's folder and the local one both in a RAM disk (/dev/shm).
`tarnvik --headless --once` (one FTP task, passive, Copy 1 so the source stays for the next
run) against curl and lftp (passive), runs alternating; prints the medians and the agent's
ratio to the faster of the other two.

ramdisk_throughput.py BUILD_DIR [--runs N] [--size MIB] [--ram FOLDER]
"""
import argparse
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ftp_fixtures as fx  # noqa: E402

TARGET_RATIO = 1.05


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--runs", type=int, default=11)
    parser.add_argument("--size", type=int, default=256, help="MiB")
    parser.add_argument("--ram", default="/dev/shm")
    args = parser.parse_args()
    agent_binary = fx.find_binary(args.build)
    for tool in ("curl", "lftp"):
        if shutil.which(tool) is None:
            sys.exit("%s is missing (make deps)" % tool)

    work = fx.work_folder("tarnvik-ram-", args.ram)
    server = None
    try:
        server = fx.Server(os.path.join(work, "server"), "vsftpd")
        agent = fx.Agent(os.path.join(work, "agent"), agent_binary)
        local = os.path.join(work, "local")
        os.makedirs(local)
        source = os.path.join(local, "big.bin")
        with open(source, "wb") as f:
            for _ in range(args.size):
                f.write(os.urandom(1 << 20))
        size = os.path.getsize(source)
        served = os.path.join(server.folder, "big.bin")
        received = os.path.join(local, "got.bin")
        url = "ftp://127.0.0.1:%d%s" % (server.port, server.remote)
        login = "%s:%s" % (server.user, server.password)

        def lftp(command):
            return ["lftp", "-u", login, "-p", str(server.port), "-e",
                    "set ftp:passive-mode on; set net:max-retries 1; %s; quit" % command, "127.0.0.1"]

        def agent_run():
            status, out = agent.run()
            if status != 0:
                sys.exit("the agent failed:\n" + out)

        clients = {
            "upload": {
                "agent": lambda: agent_run(),
                "curl": lambda: subprocess.run(["curl", "-s", "--ftp-pasv", "--user", login, "-T", source,
                                                url + "big.bin"], check=True),
                "lftp": lambda: subprocess.run(lftp("put %s -o %sbig.bin" % (source, server.remote)), check=True,
                                               stdout=subprocess.DEVNULL),
            },
            "download": {
                "agent": lambda: agent_run(),
                "curl": lambda: subprocess.run(["curl", "-s", "--ftp-pasv", "--user", login, "-o", received,
                                                url + "big.bin"], check=True),
                "lftp": lambda: subprocess.run(lftp("get %sbig.bin -o %s" % (server.remote, received)), check=True,
                                               stdout=subprocess.DEVNULL),
            },
        }
        times = {d: {c: [] for c in clients[d]} for d in clients}
        for _ in range(args.runs):
            for client, run in clients["upload"].items():
                server.clear()
                if client == "agent":
                    agent.ftp_task(source, server.url("big.bin"), server, copy=1)
                start = time.monotonic()
                run()
                times["upload"][client].append(time.monotonic() - start)
                if os.path.getsize(served) != size:
                    sys.exit("%s upload incomplete" % client)
            for client, run in clients["download"].items():
                if os.path.exists(received):
                    os.remove(received)
                if client == "agent":
                    agent.ftp_task(server.url("big.bin"), received, server, copy=1)
                start = time.monotonic()
                run()
                times["download"][client].append(time.monotonic() - start)
                if os.path.getsize(received) != size or not os.path.exists(served):
                    sys.exit("%s download incomplete" % client)

        print("%d MiB through vsftpd, both sides in %s, median of %d alternating runs" %
              (args.size, args.ram, args.runs))
        for direction in ("upload", "download"):
            m = {c: fx.median(t) for c, t in times[direction].items()}
            faster = min(m["curl"], m["lftp"])
            print("%-8s agent %6.3f s  curl %6.3f s  lftp %6.3f s  agent/faster %5.2f (target <= %.2f)" %
                  (direction, m["agent"], m["curl"], m["lftp"], m["agent"] / faster, TARGET_RATIO))
    finally:
        if server is not None:
            server.stop()
        fx.remove_tree(work)


if __name__ == "__main__":
    main()

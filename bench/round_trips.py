#!/usr/bin/python3
"""A 1 KiB upload and download over a slow link: vsftpd on 127.0.0.1 behind delay_proxy.py,
which holds each direction back by DELAY ms. `tarnvik --headless --once` (one FTP task,
passive) against curl (passive), runs alternating; prints the median wall-time ratio
agent/curl per direction and the commands each client sent per transfer (every one of them
waits for its reply, so each costs a round trip).

round_trips.py BUILD_DIR [--runs N] [--delay MS]
"""
import argparse
import collections
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ftp_fixtures as fx  # noqa: E402

TARGET_RATIO = 1.5


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--delay", type=float, default=100.0, help="ms each direction")
    args = parser.parse_args()
    agent_binary = fx.find_binary(args.build)

    work = fx.work_folder("tarnvik-rtt-")
    server = proxy = None
    try:
        server = fx.Server(os.path.join(work, "server"), "vsftpd")
        log = os.path.join(work, "commands.log")
        port = fx.free_port()
        proxy = subprocess.Popen([fx.PYTHON, os.path.join(fx.HERE, "delay_proxy.py"), str(port), str(server.port),
                                  str(args.delay), log])
        if not fx.wait_listening(port, proxy):
            sys.exit("the proxy did not start")
        agent = fx.Agent(os.path.join(work, "agent"), agent_binary)
        local = os.path.join(work, "local")
        os.makedirs(local)
        source = os.path.join(local, "small.bin")
        data = os.urandom(1024)
        url = "ftp://127.0.0.1:%d%s" % (port, server.remote)
        login = "%s:%s" % (server.user, server.password)

        def timed(run, check):
            open(log, "w").close()
            start = time.monotonic()
            run()
            elapsed = time.monotonic() - start
            if not check():
                sys.exit("a transfer did not arrive whole")
            with open(log) as f:
                commands = [line.split()[1] for line in f if len(line.split()) == 2]
            return elapsed, commands

        def reset_upload():
            server.clear()
            with open(source, "wb") as f:
                f.write(data)

        def reset_download():
            for name in os.listdir(local):
                os.remove(os.path.join(local, name))
            with open(os.path.join(server.folder, "small.bin"), "wb") as f:
                f.write(data)

        def arrived(path):
            return lambda: os.path.exists(path) and open(path, "rb").read() == data

        def agent_pass():
            status, out = agent.run()
            if status != 0:
                sys.exit("the agent failed:\n" + out)

        def curl(*argv):
            subprocess.run(["curl", "-s", "--ftp-pasv", "--user", login] + list(argv), check=True)

        uploaded = os.path.join(server.folder, "small.bin")
        downloaded = os.path.join(local, "small.bin")
        runs = {"upload": {"agent": [], "curl": []}, "download": {"agent": [], "curl": []}}
        commands = {}
        for _ in range(args.runs):
            # The agent moves the file (Copy 0), as tasks of the field do; curl only sends it.
            reset_upload()
            agent.ftp_task(source, server.url("small.bin"), server, port=port)
            t, c = timed(agent_pass, arrived(uploaded))
            runs["upload"]["agent"].append(t)
            commands[("upload", "agent")] = c
            reset_upload()
            t, c = timed(lambda: curl("-T", source, url + "small.bin"), arrived(uploaded))
            runs["upload"]["curl"].append(t)
            commands[("upload", "curl")] = c

            reset_download()
            agent.ftp_task(server.url("small.bin"), downloaded, server, port=port)
            t, c = timed(agent_pass, arrived(downloaded))
            runs["download"]["agent"].append(t)
            commands[("download", "agent")] = c
            reset_download()
            t, c = timed(lambda: curl("-o", downloaded, url + "small.bin"), arrived(downloaded))
            runs["download"]["curl"].append(t)
            commands[("download", "curl")] = c

        print("1 KiB over a link delayed %.0f ms each way (vsftpd behind a proxy), median of %d alternating runs"
              % (args.delay, args.runs))
        for direction in ("upload", "download"):
            a = fx.median(runs[direction]["agent"])
            c = fx.median(runs[direction]["curl"])
            print("%-8s agent %6.3f s  curl %6.3f s  ratio %5.2f (target <= %.1f)" %
                  (direction, a, c, a / c, TARGET_RATIO))
        for direction in ("upload", "download"):
            for client in ("agent", "curl"):
                c = commands[(direction, client)]
                counts = collections.Counter(c)
                print("%-8s %-5s %2d commands: %s" % (direction, client, len(c),
                                                       " ".join("%s%s" % (k, "x%d" % n if n > 1 else "")
                                                                for k, n in counts.items())))
    finally:
        if proxy is not None:
            proxy.terminate()
            proxy.wait()
        if server is not None:
            server.stop()
        fx.remove_tree(work)


if __name__ == "__main__":
    main()

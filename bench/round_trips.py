#!/usr/bin/python3
"""A 1 KiB upload and download over a slow link: each server (vsftpd, proftpd, pure-ftpd) on
127.0.0.1 behind delay_proxy.py, which holds each direction back by DELAY ms. `tarnvik
--headless --once` (one FTP task, passive, moving the file) against curl (passive), runs
alternating; prints per server and direction the median wall-time ratio agent/curl, the
waits per file of each client (as the proxy counts them: see delay_proxy.py) and the
commands each sent, those sent together joined by "+".

round_trips.py BUILD_DIR [--runs N] [--delay MS] [--servers vsftpd,proftpd,pure-ftpd]
"""
import argparse
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ftp_fixtures as fx  # noqa: E402

TARGET_RATIO = 0.9
TARGET_WAITS = 6


def read_lines(path):
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [line.split(None, 1)[1].strip() for line in f if len(line.split(None, 1)) == 2]


def one_server(kind, agent_binary, args, work):
    server = proxy = None
    try:
        server = fx.Server(os.path.join(work, kind), kind)
        log = os.path.join(work, kind + "-commands.log")
        port = fx.free_port()
        proxy = subprocess.Popen([fx.PYTHON, os.path.join(fx.HERE, "delay_proxy.py"), str(port), str(server.port),
                                  str(args.delay), log])
        if not fx.wait_listening(port, proxy):
            sys.exit("the proxy did not start")
        agent = fx.Agent(os.path.join(work, kind + "-agent"), agent_binary)
        local = os.path.join(work, kind + "-local")
        os.makedirs(local)
        source = os.path.join(local, "small.bin")
        data = os.urandom(1024)
        url = "ftp://127.0.0.1:%d%s" % (port, server.remote)
        login = "%s:%s" % (server.user, server.password)

        def timed(run, check):
            for path in (log, log + ".waits"):
                open(path, "w").close()
            start = time.monotonic()
            run()
            elapsed = time.monotonic() - start
            if not check():
                sys.exit("%s: a transfer did not arrive whole" % kind)
            # The proxy notes the client's close a moment after the client has gone.
            time.sleep(0.3)
            return elapsed, read_lines(log), len(read_lines(log + ".waits"))

        def reset_upload():
            server.clear()
            with open(source, "wb") as f:
                f.write(data)

        def reset_download():
            for name in os.listdir(local):
                os.remove(os.path.join(local, name))
            with open(os.path.join(server.folder, "small.bin"), "wb") as f:
                f.write(data)
            os.chmod(os.path.join(server.folder, "small.bin"), 0o666)

        def arrived(path):
            return lambda: os.path.exists(path) and open(path, "rb").read() == data

        def agent_pass():
            status, out = agent.run()
            if status != 0:
                sys.exit("%s: the agent failed:\n%s" % (kind, out))

        def curl(*argv):
            subprocess.run(["curl", "-s", "--ftp-pasv", "--user", login] + list(argv), check=True)

        uploaded = os.path.join(server.folder, "small.bin")
        downloaded = os.path.join(local, "small.bin")
        times = {(d, c): [] for d in ("upload", "download") for c in ("agent", "curl")}
        seen = {}
        for _ in range(args.runs):
            reset_upload()
            agent.ftp_task(source, server.url("small.bin"), server, port=port)
            t, c, w = timed(agent_pass, arrived(uploaded))
            times[("upload", "agent")].append(t)
            seen[("upload", "agent")] = (c, w)
            reset_upload()
            t, c, w = timed(lambda: curl("-T", source, url + "small.bin"), arrived(uploaded))
            times[("upload", "curl")].append(t)
            seen[("upload", "curl")] = (c, w)

            reset_download()
            agent.ftp_task(server.url("small.bin"), downloaded, server, port=port)
            t, c, w = timed(agent_pass, arrived(downloaded))
            times[("download", "agent")].append(t)
            seen[("download", "agent")] = (c, w)
            reset_download()
            t, c, w = timed(lambda: curl("-o", downloaded, url + "small.bin"), arrived(downloaded))
            times[("download", "curl")].append(t)
            seen[("download", "curl")] = (c, w)
        rows = []
        for direction in ("upload", "download"):
            a = fx.median(times[(direction, "agent")])
            c = fx.median(times[(direction, "curl")])
            wa, wc = seen[(direction, "agent")][1], seen[(direction, "curl")][1]
            ok = a / c <= TARGET_RATIO and wa <= TARGET_WAITS
            rows.append("%-9s %-8s agent %6.3f s  curl %6.3f s  ratio %5.2f (target <= %.1f)  "
                        "waits agent %d, curl %d (target <= %d)  %s" %
                        (kind, direction, a, c, a / c, TARGET_RATIO, wa, wc, TARGET_WAITS, "ok" if ok else "MISSED"))
        for direction in ("upload", "download"):
            for client in ("agent", "curl"):
                rows.append("%-9s %-8s %-5s %s" % (kind, direction, client, " | ".join(seen[(direction, client)][0])))
        return rows
    finally:
        if proxy is not None:
            proxy.terminate()
            proxy.wait()
        if server is not None:
            server.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--delay", type=float, default=100.0, help="ms each direction")
    parser.add_argument("--servers", default="vsftpd,proftpd,pure-ftpd")
    args = parser.parse_args()
    agent_binary = fx.find_binary(args.build)
    work = fx.work_folder("tarnvik-rtt-")
    try:
        print("1 KiB over a link delayed %.0f ms each way, median of %d alternating runs; commands "
              "sent together are joined by +, | separates what waited" % (args.delay, args.runs))
        for kind in args.servers.split(","):
            for row in one_server(kind, agent_binary, args, work):
                print(row)
            sys.stdout.flush()
    finally:
        fx.remove_tree(work)


if __name__ == "__main__":
    main()

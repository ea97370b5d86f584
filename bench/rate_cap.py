#!/usr/bin/python3
"""The rate cap: a 4 MiB upload and download by `tarnvik --headless --once` against vsftpd on
127.0.0.1 with `RateLimit = 400` (KiB/s) must each take 4 MiB / 400 KiB/s = 10.24 s within
5 %; and a 1 KiB upload takes as long with the cap as without, since the cap paces the data
only, never the commands around it.

rate_cap.py BUILD_DIR [--runs N] [--rate KIB]
"""
import argparse
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ftp_fixtures as fx  # noqa: E402

TOLERANCE = 0.05


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--rate", type=int, default=400)
    args = parser.parse_args()
    agent_binary = fx.find_binary(args.build)
    work = fx.work_folder("tarnvik-cap-")
    server = None
    try:
        server = fx.Server(os.path.join(work, "server"), "vsftpd")
        local = os.path.join(work, "local")
        os.makedirs(local)
        big = os.urandom(4 << 20)
        small = os.urandom(1024)
        expected = len(big) / (args.rate * 1024.0)

        def agent_with(rate):
            agent = fx.Agent(os.path.join(work, "agent-%d" % rate), agent_binary)
            if rate:
                agent.options.append("RateLimit = %d" % rate)
            return agent

        def run(agent, source, target, check):
            agent.ftp_task(source, target, server)
            start = time.monotonic()
            status, out = agent.run()
            elapsed = time.monotonic() - start
            if status != 0 or not check():
                sys.exit("the transfer failed:\n" + out)
            return elapsed

        def upload(agent, data):
            server.clear()
            source = os.path.join(local, "f.bin")
            with open(source, "wb") as f:
                f.write(data)
            arrived = os.path.join(server.folder, "f.bin")
            return run(agent, source, server.url("f.bin"),
                       lambda: os.path.exists(arrived) and open(arrived, "rb").read() == data)

        def download(agent, data):
            for name in os.listdir(local):
                os.remove(os.path.join(local, name))
            server.clear()
            with open(os.path.join(server.folder, "f.bin"), "wb") as f:
                f.write(data)
            os.chmod(os.path.join(server.folder, "f.bin"), 0o666)
            target = os.path.join(local, "f.bin")
            return run(agent, server.url("f.bin"), target,
                       lambda: os.path.exists(target) and open(target, "rb").read() == data)

        capped, free = agent_with(args.rate), agent_with(0)
        up = fx.median([upload(capped, big) for _ in range(args.runs)])
        down = fx.median([download(capped, big) for _ in range(args.runs)])
        small_capped = fx.median([upload(capped, small) for _ in range(args.runs)])
        small_free = fx.median([upload(free, small) for _ in range(args.runs)])
        print("4 MiB under a %d KiB/s cap against vsftpd on 127.0.0.1, median of %d runs (target %.2f s +- %.0f %%)"
              % (args.rate, args.runs, expected, TOLERANCE * 100))
        for name, t in (("upload", up), ("download", down)):
            off = t / expected - 1
            print("%-8s %6.2f s  %+5.1f %%  %s" % (name, t, off * 100, "ok" if abs(off) <= TOLERANCE else "MISSED"))
        print("1 KiB upload: %.3f s with the cap, %.3f s without (the cap paces data only)" % (small_capped, small_free))
    finally:
        if server is not None:
            server.stop()
        fx.remove_tree(work)


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""A small HTTP/1.0 server on 127.0.0.1 for the tests, with exact faults chosen by the path.

http_server.py PORT ROOT LOG [--fail-reply N --fail-how HOW --fault-log F]
  /chain/N/NAME    302 to /chain/N-1/NAME (absolute), /chain/0/NAME serves NAME
  /relative/NAME   302 with the bare path /NAME as Location
  /https/NAME      302 to https://127.0.0.1:PORT/NAME
  /nolength/NAME   NAME without Content-Length; the close ends the body
  /short/NAME      Content-Length of NAME, half of it sent, then the close
  /silent          the request is read, nothing is answered
  /slowhead        the response trickles in one byte every 10 ms
  /endless         a 200 whose header runs on for 1 MiB without its blank line
  /NAME            NAME with Content-Length, or 404
Every request's first line and Host header go to LOG, one line each: "GET /x HTTP/1.0|host".
--fail-reply N  the N-th reply the server gives (counted from its start over every connection:
                each head of a redirect or of a file, and with cut and silent each 64 KiB
                piece of a file's body) fails once, as --fail-how says:
                  refuse  the head is 503 and the file is not served
                  cut     half the head (a piece: none of it) is sent, then the connection closes
                  silent  the reply never comes; the connection stays open until the client goes
--fault-log F   append one line to F when the fault fires: N, how, the path asked for and what
                failed ("head" or "piece")
"""
import argparse
import os
import socket
import threading
import time


PIECE = 64 * 1024


class Faults:
    def __init__(self, args):
        self.args = args
        self.replies = 0
        self.lock = threading.Lock()

    def fails(self, path, what):
        """True when this reply is the one that fails; counts it."""
        if self.args.fail_how == "refuse" and what == "piece":
            return False
        with self.lock:
            self.replies += 1
            if self.replies != self.args.fail_reply:
                return False
        if self.args.fault_log:
            with open(self.args.fault_log, "a") as f:
                f.write("%d %s %s %s\n" % (self.args.fail_reply, self.args.fail_how, path, what))
        return True


def hold_until_gone(conn):
    conn.settimeout(30)
    try:
        while conn.recv(4096):
            pass
    except OSError:
        pass


def answer(conn, faults, path, head, body=b""):
    """Sends a head and its body, failing the reply that --fail-reply names."""
    if faults.fails(path, "head"):
        how = faults.args.fail_how
        if how == "refuse":
            conn.sendall(b"HTTP/1.0 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n")
        elif how == "cut":
            conn.sendall(head[: len(head) // 2])
        else:
            hold_until_gone(conn)
        return
    conn.sendall(head)
    for at in range(0, len(body), PIECE):
        if faults.fails(path, "piece"):
            if faults.args.fail_how == "silent":
                hold_until_gone(conn)
            return
        conn.sendall(body[at:at + PIECE])


def serve(conn, port, root, log, faults):
    with conn:
        conn.settimeout(30)
        data = b""
        while b"\r\n\r\n" not in data and len(data) < 65536:
            piece = conn.recv(4096)
            if not piece:
                return
            data += piece
        lines = data.split(b"\r\n")
        host = b""
        for line in lines[1:]:
            if line.lower().startswith(b"host:"):
                host = line[5:].strip()
        with open(log, "ab") as f:
            f.write(lines[0] + b"|" + host + b"\n")
        parts = lines[0].split(b" ")
        path = parts[1].decode("latin-1") if len(parts) > 1 else "/"

        def file_of(name):
            full = os.path.join(root, name.split("?")[0].lstrip("/"))
            if os.path.isfile(full):
                with open(full, "rb") as f:
                    return f.read()
            return None

        def redirect(location):
            answer(conn, faults, path, b"HTTP/1.0 302 Found\r\nLocation: " + location.encode("latin-1") + b"\r\n\r\n")

        if path.startswith("/chain/"):
            _, _, n, name = path.split("/", 3)
            n = int(n)
            if n > 0:
                redirect("http://127.0.0.1:%d/chain/%d/%s" % (port, n - 1, name))
                return
            path = "/" + name
        elif path.startswith("/relative/"):
            redirect("/" + path[len("/relative/"):])
            return
        elif path.startswith("/https/"):
            redirect("https://127.0.0.1:%d/%s" % (port, path[len("/https/"):]))
            return
        elif path == "/silent":
            time.sleep(30)
            return
        elif path == "/slowhead":
            for b in b"HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok":
                conn.sendall(bytes([b]))
                time.sleep(0.01)
            return
        elif path == "/endless":
            conn.sendall(b"HTTP/1.0 200 OK\r\n" + b"X-Filler: 0123456789abcdef\r\n" * 40000)
            time.sleep(30)
            return
        elif path.startswith("/nolength/"):
            body = file_of(path[len("/nolength/"):])
            conn.sendall(b"HTTP/1.0 200 OK\r\nServer: test\r\n\r\n" + body)
            return
        elif path.startswith("/short/"):
            body = file_of(path[len("/short/"):])
            conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Length: %d\r\n\r\n" % len(body) + body[: len(body) // 2])
            return
        body = file_of(path)
        if body is None:
            conn.sendall(b"HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n")
            return
        answer(conn, faults, path, b"HTTP/1.0 200 OK\r\nContent-Length: %d\r\n\r\n" % len(body), body)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("port", type=int)
    parser.add_argument("root")
    parser.add_argument("log")
    parser.add_argument("--fail-reply", type=int, default=0)
    parser.add_argument("--fail-how", choices=["refuse", "cut", "silent"], default="refuse")
    parser.add_argument("--fault-log", default="")
    args = parser.parse_args()
    port, root, log = args.port, args.root, args.log
    faults = Faults(args)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(16)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn, port, root, log, faults), daemon=True).start()


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""A small HTTP/1.0 server on 127.0.0.1 for the tests, with exact faults chosen by the path.

http_server.py PORT ROOT LOG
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
"""
import os
import socket
import sys
import threading
import time


def serve(conn, port, root, log):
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
            conn.sendall(b"HTTP/1.0 302 Found\r\nLocation: " + location.encode("latin-1") + b"\r\n\r\n")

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
        conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Length: %d\r\n\r\n" % len(body) + body)


def main():
    port, root, log = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(16)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn, port, root, log), daemon=True).start()


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""An FTPS server on 127.0.0.1 that keeps TLS on the control connection and breaks it on data.

ftps_fake.py PORT CERT KEY FILE DIR MODE
AUTH TLS, PBSZ and PROT P are accepted; the user may be anyone. RETR of any name sends FILE,
STOR and APPE keep what came in DIR/upload.bin. SIZE and MDTM are refused, so only the data
connection itself can tell a whole file from a part. MODE:
  clear  every data connection stays in clear text although PROT P was accepted
  cut    a download's data connection gets TLS, and after half of FILE its socket is closed
         without close_notify; the transfer is reported complete all the same
Every command line is appended to DIR/commands.log.
"""
import os
import socket
import ssl
import sys
import threading

LIMIT_S = 10


def main():
    port, cert, key, served, folder, mode = sys.argv[1:7]
    port = int(port)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    with open(served, "rb") as f:
        data = f.read()
    log_lock = threading.Lock()

    def log(line):
        with log_lock, open(os.path.join(folder, "commands.log"), "a") as f:
            f.write(line + "\n")

    def session(control):
        control.settimeout(LIMIT_S)
        channel = control
        pending = b""
        passive = None

        def send(text):
            channel.sendall(text.encode() + b"\r\n")

        def read_line():
            nonlocal pending
            while b"\r\n" not in pending:
                chunk = channel.recv(4096)
                if not chunk:
                    return None
                pending += chunk
            line, pending = pending.split(b"\r\n", 1)
            return line.decode("utf-8", "replace")

        def accept_data():
            nonlocal passive
            conn, _ = passive.accept()
            passive.close()
            passive = None
            conn.settimeout(LIMIT_S)
            return conn

        send("220 fake FTPS")
        while True:
            line = read_line()
            if line is None:
                return
            log(line)
            verb, _, argument = line.partition(" ")
            verb = verb.upper()
            if verb == "AUTH":
                send("234 AUTH TLS OK")
                channel = context.wrap_socket(control, server_side=True)
            elif verb == "PBSZ":
                send("200 PBSZ=0")
            elif verb == "PROT":
                send("200 Data protection level set to " + argument)
            elif verb == "USER":
                send("331 Password please")
            elif verb == "PASS":
                send("230 Logged in")
            elif verb in ("SIZE", "MDTM", "MLST", "MLSD", "EPSV"):
                send("502 Not here")
            elif verb == "PASV":
                passive = socket.socket()
                passive.bind(("127.0.0.1", 0))
                passive.listen(1)
                passive.settimeout(LIMIT_S)
                p = passive.getsockname()[1]
                send("227 Entering Passive Mode (127,0,0,1,%d,%d)" % (p >> 8, p & 255))
            elif verb == "RETR":
                send("150 Here it comes")
                conn = accept_data()
                if mode == "clear":
                    conn.sendall(data)
                    conn.close()
                else:
                    secure = context.wrap_socket(conn, server_side=True)
                    secure.sendall(data[: len(data) // 2])
                    # The socket goes without SSL_shutdown: no close_notify, as a cut would end it.
                    secure.close()
                send("226 Transfer complete")
            elif verb in ("STOR", "APPE"):
                send("150 Send it")
                conn = accept_data()
                got = b""
                try:
                    while True:
                        chunk = conn.recv(65536)
                        if not chunk:
                            break
                        got += chunk
                except OSError:
                    pass
                conn.close()
                with open(os.path.join(folder, "upload.bin"), "ab") as f:
                    f.write(got)
                send("226 Transfer complete")
            elif verb == "QUIT":
                send("221 Bye")
                return
            elif verb in ("TYPE", "NOOP", "OPTS", "MODE", "STRU"):
                send("200 OK")
            elif verb == "PWD":
                send('257 "/"')
            elif verb in ("CWD", "DELE", "RNTO", "ABOR"):
                send("250 OK")
            elif verb == "RNFR":
                send("350 Go on")
            elif verb == "REST":
                send("350 Restarting")
            elif verb == "SYST":
                send("215 UNIX Type: L8")
            else:
                send("502 Not here")

    def guarded(control):
        try:
            session(control)
        except (OSError, ssl.SSLError):
            pass
        finally:
            control.close()

    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(8)
    while True:
        control, _ = listener.accept()
        threading.Thread(target=guarded, args=(control,), daemon=True).start()


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""A loopback TCP proxy for an FTP server that holds every byte back for a fixed time in each
direction, the way a slow link does: delay_proxy.py LISTEN_PORT SERVER_PORT DELAY_MS LOG

Passive data connections go through it too: a 227 or 229 reply is rewritten to name a
listener of the proxy's own, which relays to the port the server named. Every command line a
client sends is appended to LOG as "<connection number> <command>", so a script can count the
commands a client waited for. With a fifth argument "raw" the bytes are relayed untouched and
nothing is logged (for a protocol of its own framing, such as SSH). The time a TCP handshake
takes is not added (the proxy accepts at once); only the bytes are held back, for every
client alike.

The commands of one read (sent together, without waiting) go on one line, joined by "+".
LOG.waits gets a line "<connection number> <what>" for each time the client waited for the
server: a client action (commands, the first data of an upload, closing the connection) that
comes at least 0.9 delays after the server's last control bytes reached the proxy (they
reach the client one delay later), with nothing done by the client in between, ends a wait.
The wait for the greeting is not counted.
"""
import asyncio
import re
import sys

PASV = re.compile(rb"^227 .*\((\d+),(\d+),(\d+),(\d+),(\d+),(\d+)\)")
EPSV = re.compile(rb"^229 .*\(\|\|\|(\d+)\|\)")


class Turns:
    """The waits of one control connection and its data connections."""

    def __init__(self, proxy, number):
        self.proxy = proxy
        self.number = number
        self.last_server = None
        self.acted = True
        self.greeted = False

    def server(self, t):
        self.last_server = t
        self.acted = False

    def client(self, t, what):
        if not self.acted and self.last_server is not None and t - self.last_server >= 0.9 * self.proxy.delay:
            if self.greeted:
                with open(self.proxy.log + ".waits", "a") as log:
                    log.write("%d %s\n" % (self.number, what))
            self.greeted = True
        self.acted = True


class Proxy:
    def __init__(self, server_port, delay, log, raw=False):
        self.raw = raw
        self.server_port = server_port
        self.delay = delay
        self.log = log
        self.connections = 0

    async def relay(self, reader, writer, rewrite=None, seen=None):
        """Copies reader to writer, each chunk held back by the delay; rewrite maps each
        complete line (for the control connection's replies); seen(time, lines) hears of
        each chunk read (its complete lines, or None for data) and of the end (lines False)."""
        loop = asyncio.get_running_loop()
        queue = asyncio.Queue()

        async def deliver():
            while True:
                due, data = await queue.get()
                wait = due - loop.time()
                if wait > 0:
                    await asyncio.sleep(wait)
                if data is None:
                    break
                writer.write(data)
                await writer.drain()
            try:
                writer.write_eof()
            except OSError:
                pass

        sender = asyncio.ensure_future(deliver())
        pending = b""
        try:
            while True:
                data = await reader.read(65536)
                if not data:
                    break
                now = loop.time()
                if rewrite is not None:
                    pending += data
                    lines = pending.split(b"\n")
                    pending = lines.pop()
                    if seen is not None:
                        seen(now, lines)
                    data = b"".join([await rewrite(line + b"\n") for line in lines])
                    if not data:
                        continue
                elif seen is not None:
                    seen(now, None)
                queue.put_nowait((loop.time() + self.delay, data))
        except (ConnectionError, OSError):
            pass
        if seen is not None:
            seen(loop.time(), False)
        if pending:
            queue.put_nowait((loop.time() + self.delay, pending))
        queue.put_nowait((loop.time() + self.delay, None))
        try:
            await sender
        except (ConnectionError, OSError):
            pass

    async def pipe(self, client_reader, client_writer, port, control, turns=None):
        try:
            server_reader, server_writer = await asyncio.open_connection("127.0.0.1", port)
        except OSError:
            client_writer.close()
            return
        number = 0
        if self.raw:
            control = False
        if control:
            self.connections += 1
            number = self.connections
            turns = Turns(self, number)

        async def replies(line):
            m = PASV.match(line)
            if m:
                port = await self.data_listener(int(m.group(5)) * 256 + int(m.group(6)), turns)
                return b"227 Entering Passive Mode (127,0,0,1,%d,%d).\r\n" % (port // 256, port % 256)
            m = EPSV.match(line)
            if m:
                port = await self.data_listener(int(m.group(1)), turns)
                return b"229 Entering Extended Passive Mode (|||%d|)\r\n" % port
            return line

        def verb(line):
            return line.split(b" ")[0].strip().decode("ascii", "replace").upper()

        def sent(now, lines):
            if turns is None:
                return
            if lines is None:
                # Upload data: only the first chunk after an answer can end a wait.
                turns.client(now, "DATA")
            elif lines is False:
                if control:
                    turns.client(now, "CLOSE")
            elif lines:
                verbs = "+".join(verb(line) for line in lines)
                with open(self.log, "a") as log:
                    log.write("%d %s\n" % (number, verbs))
                turns.client(now, verbs)

        def answered(now, lines):
            if control and lines:
                turns.server(now)

        async def same(line):
            return line

        await asyncio.gather(
            self.relay(client_reader, server_writer, same if control else None, sent),
            self.relay(server_reader, client_writer, replies if control else None, answered))
        for w in (client_writer, server_writer):
            w.close()

    async def data_listener(self, server_port, turns):
        """A one-connection listener that relays to the server's data port."""
        done = {}

        async def accepted(reader, writer):
            done["server"].close()
            await self.pipe(reader, writer, server_port, control=False, turns=turns)

        server = await asyncio.start_server(accepted, "127.0.0.1", 0)
        done["server"] = server
        return server.sockets[0].getsockname()[1]

    async def serve(self, port):
        server = await asyncio.start_server(
            lambda r, w: self.pipe(r, w, self.server_port, control=True), "127.0.0.1", port)
        async with server:
            await server.serve_forever()


def main():
    listen, server, delay_ms, log = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]), sys.argv[4]
    raw = len(sys.argv) > 5 and sys.argv[5] == "raw"
    asyncio.run(Proxy(server, delay_ms / 1000.0, log, raw).serve(listen))


if __name__ == "__main__":
    main()

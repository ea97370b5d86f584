#!/usr/bin/python3
"""A loopback TCP proxy for an FTP server that holds every byte back for a fixed time in each
direction, the way a slow link does: delay_proxy.py LISTEN_PORT SERVER_PORT DELAY_MS LOG

Passive data connections go through it too: a 227 or 229 reply is rewritten to name a
listener of the proxy's own, which relays to the port the server named. Every command line a
client sends is appended to LOG as "<connection number> <command>", so a script can count the
commands a client waited for. With a fifth argument "raw" the bytes are relayed untouched and
nothing is logged (for a protocol of its own framing, such as SSH). The time a TCP handshake takes is not added (the proxy accepts
at once); only the bytes are held back, for every client alike.
"""
import asyncio
import re
import sys

PASV = re.compile(rb"^227 .*\((\d+),(\d+),(\d+),(\d+),(\d+),(\d+)\)")
EPSV = re.compile(rb"^229 .*\(\|\|\|(\d+)\|\)")


class Proxy:
    def __init__(self, server_port, delay, log, raw=False):
        self.raw = raw
        self.server_port = server_port
        self.delay = delay
        self.log = log
        self.connections = 0

    async def relay(self, reader, writer, rewrite=None):
        """Copies reader to writer, each chunk held back by the delay; rewrite maps each
        complete line (for the control connection's replies)."""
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
                if rewrite is not None:
                    pending += data
                    lines = pending.split(b"\n")
                    pending = lines.pop()
                    data = b"".join([await rewrite(line + b"\n") for line in lines])
                    if not data:
                        continue
                queue.put_nowait((loop.time() + self.delay, data))
        except (ConnectionError, OSError):
            pass
        if pending:
            queue.put_nowait((loop.time() + self.delay, pending))
        queue.put_nowait((loop.time() + self.delay, None))
        try:
            await sender
        except (ConnectionError, OSError):
            pass

    async def pipe(self, client_reader, client_writer, port, control):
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

        async def replies(line):
            m = PASV.match(line)
            if m:
                port = await self.data_listener(int(m.group(5)) * 256 + int(m.group(6)))
                return b"227 Entering Passive Mode (127,0,0,1,%d,%d).\r\n" % (port // 256, port % 256)
            m = EPSV.match(line)
            if m:
                port = await self.data_listener(int(m.group(1)))
                return b"229 Entering Extended Passive Mode (|||%d|)\r\n" % port
            return line

        async def commands(line):
            with open(self.log, "a") as log:
                log.write("%d %s\n" % (number, line.split(b" ")[0].strip().decode("ascii", "replace").upper()))
            return line

        await asyncio.gather(
            self.relay(client_reader, server_writer, commands if control else None),
            self.relay(server_reader, client_writer, replies if control else None))
        for w in (client_writer, server_writer):
            w.close()

    async def data_listener(self, server_port):
        """A one-connection listener that relays to the server's data port."""
        done = {}

        async def accepted(reader, writer):
            done["server"].close()
            await self.pipe(reader, writer, server_port, control=False)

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

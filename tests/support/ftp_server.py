#!/usr/bin/python3
"""A pyftpdlib server on 127.0.0.1 for the tests, with faults to order.

ftp_server.py PORT ROOT [--cut-after N] [--rate B] [--refuse-rest] [--refuse-appe] [--refuse-size]
Users: anonymous and tester/secret, both with every right on ROOT.
--cut-after N   drop every data connection after N bytes have crossed it
--refuse-rest   answer REST with 502
--refuse-appe   answer APPE with 502
--refuse-size   answer SIZE with 502
--refuse-dele   answer DELE with 550
--refuse-rnfr   answer RNFR with 550
--late-rename   the first RNFR finds its file already renamed to NAME.tarnvik, as a killed
                client's RNFR/RNTO that the server carried out after the client had gone would
--refuse-rest-offset  answer REST with 502 for any offset but 0
--refuse-size   answer SIZE with 502
--rate B        move at most B bytes a second on each data connection
--size-reply T  answer SIZE of an existing file with "213 T"
--rest-ignored  answer REST with 350 but send every file from its start
--bad-pasv      answer PASV with "227 garbage"
--huge-pasv-once  answer the first PASV with a 227 line past 64 KiB
--refuse-stor-once  answer the first STOR with 452
--grow-parts N  the first two SIZE answers about a name ending in .tarnvik first add N bytes
                to that file, as a writer that is still busy with it would
--store-extra N after each upload has arrived, add N bytes to the file, as a second
                session writing into the same file would
--command-log F append every command line the server reads to F
--batch-log F   append "<read> <command>" to F for every command, <read> counting the
                session's reads from its control connection: commands a client sent
                together without waiting share a number
--one-by-one    take only the first command of each read from the control connection and
                drop the rest unanswered, as a server does that empties its input after
                each command
--fail-reply N  the N-th reply the server gives (counted from its start, over every session,
                the greeting included) fails once, as --fail-how says:
                  refuse  the command is not carried out and is answered 550 (a greeting 421;
                          the closing reply of a transfer becomes 451)
                  cut     the command is carried out, then the control connection is cut
                          before the reply (and every data connection with it)
                  silent  the command is carried out, its reply never comes, and the session
                          takes no further command
--fault-log F   append one line to F when the fault fires: N, how, the command whose reply
                failed ("greeting" for the greeting) and the reply it replaced
"""
import os
import argparse

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.log import logger
from pyftpdlib.servers import FTPServer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("port", type=int)
    parser.add_argument("root")
    parser.add_argument("--cut-after", type=int, default=-1)
    parser.add_argument("--refuse-rest", action="store_true")
    parser.add_argument("--refuse-appe", action="store_true")
    parser.add_argument("--refuse-size", action="store_true")
    parser.add_argument("--refuse-dele", action="store_true")
    parser.add_argument("--refuse-rnfr", action="store_true")
    parser.add_argument("--late-rename", action="store_true")
    parser.add_argument("--refuse-rest-offset", action="store_true")
    parser.add_argument("--rate", type=int, default=0)
    parser.add_argument("--size-reply", default=None)
    parser.add_argument("--rest-ignored", action="store_true")
    parser.add_argument("--bad-pasv", action="store_true")
    parser.add_argument("--huge-pasv-once", action="store_true")
    parser.add_argument("--refuse-stor-once", action="store_true")
    parser.add_argument("--grow-parts", type=int, default=0)
    parser.add_argument("--store-extra", type=int, default=0)
    parser.add_argument("--command-log", default=None)
    parser.add_argument("--batch-log", default=None)
    parser.add_argument("--one-by-one", action="store_true")
    parser.add_argument("--fail-reply", type=int, default=0)
    parser.add_argument("--fail-how", choices=["refuse", "cut", "silent"], default="refuse")
    parser.add_argument("--fault-log", default="")
    args = parser.parse_args()
    state = {"stor_refused": False, "grown": 0}
    replies = [0]  # over the whole server: one process, one event loop

    def fault_fired(command, reply):
        if args.fault_log:
            with open(args.fault_log, "a") as log:
                log.write("%d %s %s %s\n" % (args.fail_reply, args.fail_how, command, reply))

    class CuttingDTP(ThrottledDTPHandler):
        read_limit = args.rate
        write_limit = args.rate

        def cut(self):
            self._resp = ("426 Connection cut.", logger.info)
            self.close()

        def send(self, data):
            if args.cut_after >= 0:
                left = args.cut_after - self.tot_bytes_sent
                if left <= 0:
                    self.cut()
                    return 0
                data = data[:left]
            return super().send(data)

        def handle_read(self):
            super().handle_read()
            if 0 <= args.cut_after <= self.tot_bytes_received:
                self.cut()

        # The base class binds its own handle_read to this name; without it the cut above
        # would never run.
        handle_read_event = handle_read

    class Handler(FTPHandler):
        dtp_handler = CuttingDTP
        use_sendfile = False
        muted = False
        last_command = "greeting"
        reads = 0
        taken_read = -1

        def recv(self, buffer_size):
            data = super().recv(buffer_size)
            if data:
                self.reads += 1
            return data

        def at_fault(self):
            return args.fail_reply > 0 and replies[0] + 1 == args.fail_reply

        def handle(self):
            if self.at_fault() and args.fail_how == "refuse":
                replies[0] += 1
                fault_fired("greeting", "220")
                self.push("421 Service not available (fault).\r\n")
                self.close_when_done()
                return
            return super().handle()

        def found_terminator(self):
            dropped = args.one_by_one and self.reads == self.taken_read
            self.taken_read = self.reads
            if self.muted or dropped:
                self._in_buffer = []
                self._in_buffer_len = 0
                return
            self.last_command = b"".join(self._in_buffer).split(b" ")[0].decode("ascii", "replace").strip().upper()
            return super().found_terminator()

        def process_command(self, cmd, *args_, **kwargs):
            if self.at_fault() and args.fail_how == "refuse":
                replies[0] += 1
                fault_fired(cmd, "")
                self.push("550 Refused (fault).\r\n")
                return
            return super().process_command(cmd, *args_, **kwargs)

        def respond(self, resp, logfun=logger.debug):
            if self.muted:
                return
            replies[0] += 1
            if replies[0] == args.fail_reply:
                fault_fired(self.last_command, resp)
                if args.fail_how == "refuse":
                    resp = "451 Failed (fault)."
                elif args.fail_how == "cut":
                    self.close()
                    return
                else:
                    self.muted = True
                    return
            return super().respond(resp, logfun)

        def pre_process_command(self, line, cmd, arg):
            if args.command_log:
                with open(args.command_log, "a") as log:
                    log.write(line + "\n")
            if args.batch_log:
                with open(args.batch_log, "a") as log:
                    log.write("%d %s\n" % (self.reads, cmd))
            return super().pre_process_command(line, cmd, arg)

        def ftp_REST(self, line):
            if args.refuse_rest or (args.refuse_rest_offset and line.strip() != "0"):
                self.respond("502 REST not implemented.")
                return
            if args.rest_ignored:
                self.respond("350 Restarting at %s." % line.strip())
                return
            return super().ftp_REST(line)

        def ftp_SIZE(self, path):
            if args.refuse_size:
                self.respond("502 SIZE not implemented.")
                return
            if args.grow_parts and path.endswith(".tarnvik") and os.path.isfile(path) and state["grown"] < 2:
                state["grown"] += 1
                with open(path, "ab") as f:
                    f.write(b"g" * args.grow_parts)
            if args.size_reply is not None and os.path.isfile(path):
                self.respond("213 " + args.size_reply)
                return
            return super().ftp_SIZE(path)

        def ftp_PASV(self, line):
            if args.bad_pasv:
                self.respond("227 garbage")
                return
            if args.huge_pasv_once and not state.get("huge_pasv_sent"):
                state["huge_pasv_sent"] = True
                self.push("227 " + "9" * (70 * 1024) + "\r\n")
                return
            return super().ftp_PASV(line)

        def ftp_STOR(self, file, mode="w"):
            if args.refuse_stor_once and "a" not in mode and not state["stor_refused"]:
                state["stor_refused"] = True
                self.respond("452 Busy, try again.")
                return
            return super().ftp_STOR(file, mode)

        def on_file_received(self, file):
            if args.store_extra:
                with open(file, "ab") as f:
                    f.write(b"e" * args.store_extra)

        def ftp_RNFR(self, path):
            if args.late_rename and not state.get("late_renamed") and os.path.isfile(path):
                state["late_renamed"] = True
                os.rename(path, path + ".tarnvik")
            if args.refuse_rnfr:
                self.respond("550 Not allowed to rename.")
                return
            return super().ftp_RNFR(path)

        def ftp_DELE(self, path):
            if args.refuse_dele:
                self.respond("550 Not allowed to delete.")
                return
            return super().ftp_DELE(path)

        def ftp_APPE(self, file):
            if args.refuse_appe:
                self.respond("502 APPE not implemented.")
                return
            return super().ftp_APPE(file)

    authorizer = DummyAuthorizer()
    authorizer.add_user("tester", "secret", args.root, perm="elradfmwMT")
    authorizer.add_anonymous(args.root, perm="elradfmwMT")
    Handler.authorizer = authorizer
    server = FTPServer(("127.0.0.1", args.port), Handler)
    server.serve_forever()


if __name__ == "__main__":
    main()

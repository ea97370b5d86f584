#!/usr/bin/python3
"""A pyftpdlib server on 127.0.0.1 for the tests, with faults to order.

ftp_server.py PORT ROOT [--cut-after N] [--rate B] [--refuse-rest] [--refuse-appe] [--refuse-size]
Users: anonymous and tester/secret, both with every right on ROOT.
--cut-after N   drop every data connection after N bytes have crossed it
--refuse-rest   answer REST with 502
--refuse-appe   answer APPE with 502
--refuse-size   answer SIZE with 502
--refuse-dele   answer DELE with 550
--refuse-rest-offset  answer REST with 502 for any offset but 0
--refuse-size   answer SIZE with 502
--rate B        move at most B bytes a second on each data connection
"""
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
    parser.add_argument("--refuse-rest-offset", action="store_true")
    parser.add_argument("--rate", type=int, default=0)
    args = parser.parse_args()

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

        def ftp_REST(self, line):
            if args.refuse_rest or (args.refuse_rest_offset and line.strip() != "0"):
                self.respond("502 REST not implemented.")
                return
            return super().ftp_REST(line)

        def ftp_SIZE(self, path):
            if args.refuse_size:
                self.respond("502 SIZE not implemented.")
                return
            return super().ftp_SIZE(path)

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

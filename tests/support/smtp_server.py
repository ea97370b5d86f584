#!/usr/bin/python3
"""An aiosmtpd server on 127.0.0.1 for the tests: AUTH LOGIN without TLS, every message saved.

smtp_server.py PORT DIR [--no-login] [--greeting CODE] [--silent-after-data] [--raw]
Credentials: tester/secret. Message N is saved as DIR/N.eml (as received); unless --raw, also
DIR/N.att (the attachment, decoded) and one file per field as a mail reader sees it:
N.from, N.rcpts (one a line), N.subject, N.to, N.date, N.messageid, N.name, N.text, N.longest (line length).
--no-login           AUTH offers PLAIN only
--greeting CODE      the greeting carries this code instead of 220
--silent-after-data  the end of a message is never answered
--raw                only the message as received is kept (large messages)
--tls-cert C --tls-key K  STARTTLS offered and required before AUTH and MAIL
--implicit           with the certificate: TLS from the first byte instead
--fail-reply N       the N-th reply the server gives (counted from its start, over every
                     session, the greeting included; a reply of several lines counts once)
                     fails once, as --fail-how says:
                       refuse  the command is not carried out and is answered 451 (a greeting
                               421, and the connection closes; the end of a message is not
                               saved)
                       cut     the command is carried out (the end of a message: saved), then
                               the connection is cut before the reply
                       silent  the command is carried out, its reply never comes, and the
                               session takes no further command
--event-log F        append "TIME DATA" to F when a message's DATA is accepted, "TIME END" when
                     its end has come, "TIME SAVED" once it is saved (TIME: seconds since the
                     epoch), for a soak that judges when a kill came
--fault-log F        append one line to F when the fault fires: N, how, the command whose
                     reply failed ("greeting", "." for the end of a message) and the reply
"""
import argparse
import asyncio
import email
import email.header
import email.policy
import os
import signal
import ssl
import time

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import SMTP, AuthResult


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("port", type=int)
    parser.add_argument("dir")
    parser.add_argument("--no-login", action="store_true")
    parser.add_argument("--greeting", type=int, default=220)
    parser.add_argument("--silent-after-data", action="store_true")
    parser.add_argument("--raw", action="store_true")
    parser.add_argument("--tls-cert")
    parser.add_argument("--tls-key")
    parser.add_argument("--implicit", action="store_true")
    parser.add_argument("--fail-reply", type=int, default=0)
    parser.add_argument("--fail-how", choices=["refuse", "cut", "silent"], default="refuse")
    parser.add_argument("--fault-log", default="")
    parser.add_argument("--event-log", default="")
    args = parser.parse_args()
    counter = [0]
    replies = [0]  # replies begun so far, over every session
    started = [False]  # the controller's own check of the server is over

    def next_fails():
        return args.fail_reply > 0 and replies[0] + 1 == args.fail_reply

    def event(what):
        if args.event_log:
            with open(args.event_log, "a") as log:
                log.write("%.6f %s\n" % (time.time(), what))

    def fault_fired(command, reply):
        if args.fault_log:
            with open(args.fault_log, "a") as log:
                log.write("%d %s %s %s\n" % (args.fail_reply, args.fail_how, command, reply))

    class Saver:
        async def handle_DATA(self, server, session, envelope):
            if args.silent_after_data:
                await asyncio.sleep(3600)
            server.last_command = "."
            event("END")
            if server.counted and next_fails() and args.fail_how == "refuse":
                return "451 4.3.0 Not saved (fault)"
            counter[0] += 1
            base = os.path.join(args.dir, str(counter[0]))
            with open(base + ".eml", "wb") as f:
                f.write(envelope.original_content)
            if not args.raw:
                message = email.message_from_bytes(envelope.original_content, policy=email.policy.default)
                parts = list(message.iter_parts()) if message.is_multipart() else []
                text = parts[0].get_content() if parts else ""
                attachment = parts[1] if len(parts) > 1 else None
                with open(base + ".att", "wb") as f:
                    if attachment is not None:
                        f.write(attachment.get_payload(decode=True) or b"")
                fields = {
                    "from": envelope.mail_from,
                    "rcpts": "\n".join(envelope.rcpt_tos),
                    "subject": str(message["subject"]),
                    "to": str(message["to"]),
                    "date": str(message["date"]),
                    "messageid": str(message["message-id"]),
                    "name": (attachment.get_filename() or "") if attachment is not None else "",
                    "text": text,
                    "longest": str(max(len(l) for l in envelope.original_content.split(b"\r\n"))),
                }
                for key, value in fields.items():
                    with open(base + "." + key, "w", encoding="utf-8") as f:
                        f.write(value)
            event("SAVED")
            return "250 OK"

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = auth_data.login == b"tester" and auth_data.password == b"secret"
        return AuthResult(success=ok, handled=False)

    class GreetingSMTP(SMTP):
        greeted = False
        muted = False
        last_command = "greeting"
        in_reply = False  # the last line pushed promised more lines of its reply

        def __init__(self, *a, **kw):
            super().__init__(*a, **kw)
            # The controller's own connection, made before it returns, is no client's.
            self.counted = started[0]
            for name, method in list(self._smtp_methods.items()):
                self._smtp_methods[name] = self.faulty(name, method)

        def faulty(self, name, method):
            async def run(arg):
                if self.muted:
                    return
                self.last_command = name
                if self.counted and next_fails() and args.fail_how == "refuse":
                    await self.push("451 4.3.0 Refused (fault)")
                    return
                await method(arg)
            return run

        async def push(self, status):
            if not self.greeted:
                self.greeted = True
                if args.greeting != 220:
                    status = "%d no service here" % args.greeting
            if self.muted:
                return
            text = status.decode("ascii", "replace") if isinstance(status, bytes) else status
            begins = not self.in_reply
            self.in_reply = len(text) > 3 and text[3] == "-"
            if begins and self.counted:
                replies[0] += 1
                if replies[0] == args.fail_reply:
                    fault_fired(self.last_command, text.split(" ")[0].split("-")[0])
                    if args.fail_how == "refuse":
                        greeting = self.last_command == "greeting"
                        await super().push("421 4.3.0 No service (fault)" if greeting else "451 4.3.0 Refused (fault)")
                        if greeting:
                            self.transport.close()
                        return
                    self.muted = True
                    if args.fail_how == "cut":
                        self.transport.close()
                    return
            if text.startswith("354"):
                event("DATA")
            await super().push(status)

    class GreetingController(Controller):
        def factory(self):
            return GreetingSMTP(self.handler, **self.SMTP_kwargs)

    tls = {}
    if args.tls_cert:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.tls_cert, args.tls_key)
        tls = {"ssl_context": context} if args.implicit else {"tls_context": context, "require_starttls": True}
    controller = GreetingController(
        Saver(), hostname="127.0.0.1", port=args.port, authenticator=authenticator,
        auth_require_tls=bool(args.tls_cert) and not args.implicit, auth_exclude_mechanism=["LOGIN"] if args.no_login else [],
        data_size_limit=None, **tls)
    controller.start()
    started[0] = True
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    while True:
        signal.pause()


if __name__ == "__main__":
    main()

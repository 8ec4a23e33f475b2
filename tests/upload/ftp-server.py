#!/usr/bin/env python3
"""An FTP server for the uploader's tests, on 127.0.0.1 only.

ftp-server.py PORT ROOT USER PASSWORD CONNECTIONS_LOG [--tls CERT] [--refuse-dot] [--no-replace]
              [--received LOG]
  --tls CERT    explicit TLS (AUTH TLS) required on control and data, with CERT (key inside)
  --refuse-dot  STOR of a name beginning with '.' answered 553, as some hosts do
  --no-replace  RNTO onto an existing name answered 550, as some servers do
  --received LOG  each file received whole appends its name (as stored) to LOG
Each connection appends a line to CONNECTIONS_LOG.
"""
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, TLS_DTPHandler, TLS_FTPHandler
from pyftpdlib.servers import FTPServer

port, root, user, password, log = sys.argv[1:6]
options = sys.argv[6:]
tls = "--tls" in options
base = TLS_FTPHandler if tls else FTPHandler


class Handler(base):
    def on_connect(self):
        with open(log, "a") as f:
            f.write("connect\n")

    def ftp_STOR(self, file, mode="w"):
        if "--refuse-dot" in options and os.path.basename(file).startswith("."):
            self.respond("553 Names beginning with a dot are not allowed.")
            return
        return super().ftp_STOR(file, mode)

    def on_file_received(self, file):
        if "--received" in options:
            with open(options[options.index("--received") + 1], "a") as f:
                f.write(os.path.basename(file) + "\n")

    def ftp_RNTO(self, path):
        if "--no-replace" in options and os.path.exists(path):
            self.respond("550 File exists.")
            return
        return super().ftp_RNTO(path)


class DataHandler(TLS_DTPHandler):
    # curl begins the data connection's TLS handshake as soon as it connects, before its
    # STOR; pyftpdlib would close a data channel that is readable before a transfer.
    def readable(self):
        return True if self._ssl_accepting else super().readable()


authorizer = DummyAuthorizer()
authorizer.add_user(user, password, root, perm="elradfmwMT")
Handler.authorizer = authorizer
if tls:
    Handler.certfile = options[options.index("--tls") + 1]
    Handler.tls_control_required = True
    Handler.tls_data_required = True
    Handler.dtp_handler = DataHandler
    # A session id context, so that a client resuming the control connection's TLS session
    # on the data connection (as curl does) is not cut off.
    Handler.get_ssl_context().set_session_id(b"cd-test-ftp")
server = FTPServer(("127.0.0.1", int(port)), Handler)
server.serve_forever()

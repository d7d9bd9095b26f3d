#!/usr/bin/env python3
"""Static files over HTTP/1.1 with kept-alive connections (the per-file
reference of the download benchmark).

usage: keepalive-server.py PORT ROOT
"""
import functools
import http.server
import sys


class Handler(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True  # headers and body go out at once, no delayed-ACK stall

    def log_message(self, *args):
        pass


port, root = int(sys.argv[1]), sys.argv[2]
server = http.server.ThreadingHTTPServer(("127.0.0.1", port), functools.partial(Handler, directory=root))
server.serve_forever()

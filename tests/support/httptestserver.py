#!/usr/bin/env python3
"""HTTP(S) server for the download tests, on 127.0.0.1 and a free port (or --port).

Prints "PORT <n>" once it listens, then one JSON line per request with the
path, the Range header and whether credentials came along. Files come from
--root; the path says how to answer:

  /files/<name>              the file, honouring "Range: bytes=N-" (206)
  /files/<name>?norange      the file, ignoring Range (200)
  /files/<name>?cut=N        without Range: N bytes of it, then the connection closes
  /files/<name>?stall=N      without Range: N bytes of it, then nothing more
  ...&always                 cut or stall with Range as well
  /files/<name>?drip         the file in two writes with a pause between
  /files/<name>?trickle=MS   without Range: one byte every MS milliseconds
  /endless                   bytes without a length until the client leaves (at most 1 GiB)
  /auth/<name>               the file behind Basic authentication (--user, --password, --realm)
  /redirect?to=<url>         302 to the URL
  /chain/<n>/<name>          n redirects, then /files/<name>
  /self                      302 to itself
  /pingpong/a, /pingpong/b   302 to the other one
  /status/<code>             an empty answer with that status
"""
import argparse
import base64
import json
import os
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ARGS = None
LOG_LOCK = threading.Lock()


def log_request(handler, path):
    entry = {
        "path": path,
        "range": handler.headers.get("Range", ""),
        "auth": "Authorization" in handler.headers,
        "host": handler.headers.get("Host", ""),
    }
    with LOG_LOCK:
        sys.stdout.write(json.dumps(entry) + "\n")
        sys.stdout.flush()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def empty(self, code, headers=()):
        self.send_response(code)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
        path = urllib.parse.unquote(url.path)
        log_request(self, self.path)
        parts = path.strip("/").split("/")
        kind = parts[0]
        if kind == "redirect":
            self.empty(302, [("Location", query["to"][0])])
        elif kind == "chain":
            count = int(parts[1])
            rest = "/".join(parts[2:])
            target = "/chain/%d/%s" % (count - 1, rest) if count > 0 else "/files/" + rest
            self.empty(302, [("Location", target)])
        elif kind == "self":
            self.empty(302, [("Location", "/self")])
        elif kind == "pingpong":
            self.empty(302, [("Location", "/pingpong/" + ("b" if parts[1] == "a" else "a"))])
        elif kind == "status":
            self.empty(int(parts[1]))
        elif kind == "endless":
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
            block = b"x" * 65536
            try:
                for _ in range(16384):
                    self.wfile.write(block)
            except OSError:
                pass
        elif kind == "auth":
            expected = base64.b64encode(("%s:%s" % (ARGS.user, ARGS.password)).encode()).decode()
            if self.headers.get("Authorization", "") != "Basic " + expected:
                self.empty(401, [("WWW-Authenticate", 'Basic realm="%s"' % ARGS.realm)])
                return
            self.send_file("/".join(parts[1:]), query)
        elif kind == "files":
            self.send_file("/".join(parts[1:]), query)
        else:
            self.empty(404)

    def send_file(self, name, query):
        full = os.path.join(ARGS.root, name)
        if ".." in name.split("/") or not os.path.isfile(full):
            self.empty(404)
            return
        with open(full, "rb") as f:
            data = f.read()
        asked = self.headers.get("Range", "")
        wanted = asked
        start = 0
        if wanted.startswith("bytes=") and "norange" not in query:
            start = int(wanted[6:].rstrip("-"))
            self.send_response(206)
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, len(data) - 1, len(data)))
        else:
            self.send_response(200)
            wanted = ""
        body = data[start:]
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        first = not asked or "always" in query
        if first and "cut" in query:
            self.wfile.write(body[: int(query["cut"][0])])
            self.wfile.flush()
            self.close_connection = True
            return
        if first and "stall" in query:
            self.wfile.write(body[: int(query["stall"][0])])
            self.wfile.flush()
            time.sleep(120)
            return
        if first and "trickle" in query:
            pause = int(query["trickle"][0]) / 1000.0
            deadline = time.time() + 120
            try:
                for i in range(len(body)):
                    if time.time() > deadline:
                        break
                    self.wfile.write(body[i:i + 1])
                    self.wfile.flush()
                    time.sleep(pause)
            except OSError:
                pass
            return
        if "drip" in query:
            half = len(body) // 2
            self.wfile.write(body[:half])
            self.wfile.flush()
            time.sleep(0.2)
            self.wfile.write(body[half:])
            return
        self.wfile.write(body)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--user", default="user")
    parser.add_argument("--password", default="secret")
    parser.add_argument("--realm", default="Orvo test")
    parser.add_argument("--port", type=int, default=0)
    ARGS = parser.parse_args()

    server = ThreadingHTTPServer(("127.0.0.1", ARGS.port), Handler)
    server.daemon_threads = True
    if ARGS.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(ARGS.cert, ARGS.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    sys.stdout.write("PORT %d\n" % server.server_address[1])
    sys.stdout.flush()
    server.serve_forever()


if __name__ == "__main__":
    main()

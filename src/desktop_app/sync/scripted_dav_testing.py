#!/usr/bin/env python3
"""A scripted WebDAV server that misbehaves on purpose, for sync tests.

Usage: scripted_dav_testing.py PORT MODE

Every mode serves the remote folder /vault/. MODE chooses the fault:
  names    the listing holds names that must never become local files, beside
           one good file "ok.md"
  long     files listed at 4 bytes whose downloads are much longer: "cl.md"
           announces its true length, "close.md" sends no length at all
  drip     "slow.md" is listed large and sent a few bytes at a time, forever
  endless  every folder lists two subfolders, without end
Uploads, folder creations, moves and removals are answered as done and
forgotten.
"""

import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import quote

PORT = int(sys.argv[1])
MODE = sys.argv[2]

# Hrefs of the "names" mode: raw percent-encoded text as a server would send.
HOSTILE_HREFS = [
    "zz%5C..%5Cvictim.md",  # a backslash
    "nul%00.md",  # NUL
    "bell%07.md",  # another control character
    "tab%09.md",
    "%2e%2e",  # a ".." segment after decoding
]


def response(href, folder, size=None):
    props = "<D:resourcetype>%s</D:resourcetype>" % ("<D:collection/>" if folder else "")
    if size is not None:
        props += "<D:getcontentlength>%d</D:getcontentlength>" % size
    props += "<D:getetag>\"%s\"</D:getetag>" % quote(href, safe="")
    return (
        "<D:response><D:href>%s</D:href><D:propstat><D:prop>%s</D:prop>"
        "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>" % (href, props)
    )


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def body_done(self):
        length = int(self.headers.get("Content-Length") or 0)
        while length > 0:
            chunk = self.rfile.read(min(length, 65536))
            if not chunk:
                break
            length -= len(chunk)

    def answer(self, status, body=b"", content_type="text/plain"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def listing(self):
        path = self.path.split("?")[0]
        if not path.endswith("/"):
            path += "/"
        depth = self.headers.get("Depth", "1")
        items = [response(path, True)]
        if depth != "0":
            if MODE == "names" and path == "/vault/":
                items += [response("/vault/" + h, h.endswith("%2e%2e"), 3) for h in HOSTILE_HREFS]
                items.append(response("/vault/ok.md", False, 3))
                items.append(response("/vault/sub/", True))
            elif MODE == "names" and path == "/vault/sub/":
                items.append(response("/vault/sub/%2E", True))  # a "." segment after decoding
            elif MODE == "long" and path == "/vault/":
                items += [response("/vault/cl.md", False, 4), response("/vault/close.md", False, 4)]
            elif MODE == "drip" and path == "/vault/":
                items.append(response("/vault/slow.md", False, 1 << 30))
            elif MODE == "endless":
                items += [response(path + "a/", True), response(path + "b/", True)]
        return '<?xml version="1.0"?><D:multistatus xmlns:D="DAV:">%s</D:multistatus>' % "".join(items)

    def do_PROPFIND(self):
        self.body_done()
        path = self.path.split("?")[0]
        if MODE != "endless" and path.rstrip("/") not in ("/vault", "/vault/sub") and self.headers.get("Depth") == "0":
            return self.answer(404)
        body = self.listing().encode()
        self.answer(207, body, "application/xml; charset=utf-8")

    def do_GET(self):
        name = self.path.split("?")[0]
        if MODE == "long" and name.endswith("/cl.md"):
            return self.answer(200, b"x" * (1 << 20))
        if MODE == "long" and name.endswith("/close.md"):
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            for _ in range(64):
                self.wfile.write(b"y" * 16384)
            self.close_connection = True
            return
        if MODE == "drip":
            self.send_response(200)
            self.send_header("Content-Length", str(1 << 30))
            self.end_headers()
            try:
                while True:
                    self.wfile.write(b"abc")
                    self.wfile.flush()
                    time.sleep(0.3)
            except OSError:
                return
        self.answer(200, b"ok\n")

    def do_PUT(self):
        self.body_done()
        self.answer(201)

    def do_MKCOL(self):
        self.body_done()
        self.answer(201)

    def do_MOVE(self):
        self.body_done()
        self.answer(201)

    def do_DELETE(self):
        self.body_done()
        self.answer(204)


class Server(ThreadingHTTPServer):
    daemon_threads = True


Server(("127.0.0.1", PORT), Handler).serve_forever()

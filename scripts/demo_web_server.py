#!/usr/bin/env python3
"""The demo's web server: serves a folder on 127.0.0.1 like `python3 -m http.server`, but sends
every answer body at a limited rate, so that the update window's byte progress can be watched,
and answers a single "Range: bytes=FIRST-LAST" with 206 and that part, as a web server does for
the launcher's patches.

Usage: demo_web_server.py PORT FOLDER [BYTES_PER_SECOND]   (default 8 MiB/s per connection)
Logs each request on standard error in http.server's format."""
import functools
import http.server
import os
import re
import sys
import time

CHUNK = 64 * 1024


class ThrottledHandler(http.server.SimpleHTTPRequestHandler):
    rate = 8 * 1024 * 1024
    part = None  # (first, length) of a ranged answer

    def log_request(self, code="-", size="-"):
        ranged = self.headers.get("Range") if hasattr(self, "headers") else None
        self.log_message('"%s" %s%s', self.requestline, getattr(code, "value", code),
                         f" {ranged}" if ranged else "")

    def send_head(self):
        self.part = None
        match = re.fullmatch(r"bytes=(\d+)-(\d*)", self.headers.get("Range", ""))
        path = self.translate_path(self.path)
        if not match or not os.path.isfile(path):
            return super().send_head()
        size = os.path.getsize(path)
        first = int(match[1])
        last = min(int(match[2]), size - 1) if match[2] else size - 1
        if first >= size or last < first:
            self.send_response(416)
            self.send_header("Content-Range", f"bytes */{size}")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return None
        source = open(path, "rb")
        source.seek(first)
        self.part = (first, last - first + 1)
        self.send_response(206)
        self.send_header("Content-Type", self.guess_type(path))
        self.send_header("Content-Range", f"bytes {first}-{last}/{size}")
        self.send_header("Content-Length", str(last - first + 1))
        self.end_headers()
        return source

    def copyfile(self, source, outputfile):
        start = time.monotonic()
        sent = 0
        left = self.part[1] if self.part else None
        while chunk := source.read(CHUNK if left is None else min(CHUNK, left)):
            outputfile.write(chunk)
            sent += len(chunk)
            if left is not None:
                left -= len(chunk)
            # Sleep until the bytes sent so far are due at the given rate.
            ahead = sent / self.rate - (time.monotonic() - start)
            if ahead > 0:
                time.sleep(ahead)


def main():
    port = int(sys.argv[1])
    folder = sys.argv[2]
    if len(sys.argv) > 3:
        ThrottledHandler.rate = int(sys.argv[3])
    handler = functools.partial(ThrottledHandler, directory=folder)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
    print(f"web server on 127.0.0.1:{port}, {ThrottledHandler.rate} bytes/s per connection",
          file=sys.stderr, flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()

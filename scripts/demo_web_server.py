#!/usr/bin/env python3
"""The demo's web server: serves a folder on 127.0.0.1 like `python3 -m http.server`, but sends
every answer body at a limited rate, so that the update window's byte progress can be watched.

Usage: demo_web_server.py PORT FOLDER [BYTES_PER_SECOND]   (default 8 MiB/s per connection)
Logs each request on standard error in http.server's format."""
import functools
import http.server
import sys
import time

CHUNK = 64 * 1024


class ThrottledHandler(http.server.SimpleHTTPRequestHandler):
    rate = 8 * 1024 * 1024

    def copyfile(self, source, outputfile):
        start = time.monotonic()
        sent = 0
        while chunk := source.read(CHUNK):
            outputfile.write(chunk)
            sent += len(chunk)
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

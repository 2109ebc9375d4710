#!/usr/bin/env python3
"""Serves a folder on 127.0.0.1, as ./setup.sh web does: serve.py FOLDER PORT

When PORT is taken, one line says so and the next free port above it is used. The address to
open is the last line printed before the requests' log; Ctrl-C stops the server."""
import errno
import functools
import http.server
import signal
import sys


def main():
    if len(sys.argv) != 3:
        print("usage: serve.py FOLDER PORT", file=sys.stderr)
        return 2
    folder, first = sys.argv[1], int(sys.argv[2])
    handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=folder)
    port = first
    while True:
        try:
            server = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
            break
        except OSError as e:
            if e.errno != errno.EADDRINUSE or port >= min(first + 100, 65535):
                print(f"Cannot serve on 127.0.0.1:{port}: {e.strerror}", file=sys.stderr)
                return 1
            port += 1
    if port != first:
        print(f"Port {first} is taken: serving on {port} instead")
    print(f"Open http://127.0.0.1:{port}/ (Ctrl-C stops the server)", flush=True)
    # Ctrl-C stops it even where the shell started it with interrupts ignored (in the background).
    signal.signal(signal.SIGINT, signal.default_int_handler)
    with server:
        try:
            server.serve_forever()
        except KeyboardInterrupt:
            pass
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""The server of ./setup.sh web: serve_test.py SERVE_PY

A port that is taken is one line, and the page is served on the next free one; a free port is
used as given; Ctrl-C ends the server without a traceback."""
import os
import signal
import socket
import subprocess
import sys
import tempfile
import unittest
import urllib.request

SERVE = sys.argv.pop(1)


class Serve(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        with open(os.path.join(self.folder.name, "hello.txt"), "w") as f:
            f.write("hello from the folder\n")

    def tearDown(self):
        self.folder.cleanup()

    def start(self, port):
        server = subprocess.Popen([sys.executable, SERVE, self.folder.name, str(port)], stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, text=True)
        def end():
            server.kill()
            server.wait()
            server.stdout.close()
            server.stderr.close()
        self.addCleanup(end)
        lines = []
        while not lines or not lines[-1].startswith("Open "):
            line = server.stdout.readline()
            if not line:
                self.fail(f"the server ended early: {lines} {server.stderr.read()}")
            lines.append(line.rstrip("\n"))
        return server, lines

    def stop(self, server):
        server.send_signal(signal.SIGINT)
        self.assertEqual(server.wait(timeout=60), 0)
        err = server.stderr.read()
        self.assertNotIn("Traceback", err)

    def fetch(self, port):
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/hello.txt", timeout=60) as reply:
            return reply.read().decode()

    def test_a_taken_port_is_one_line_and_the_next_free_one_serves(self):
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen()
            port = taken.getsockname()[1]
            server, lines = self.start(port)
            self.assertEqual(len(lines), 2, lines)
            prefix = f"Port {port} is taken: serving on "
            self.assertTrue(lines[0].startswith(prefix) and lines[0].endswith(" instead"), lines)
            used = int(lines[0][len(prefix):].split()[0])
            self.assertGreater(used, port)
            self.assertEqual(lines[1], f"Open http://127.0.0.1:{used}/ (Ctrl-C stops the server)")
            self.assertEqual(self.fetch(used), "hello from the folder\n")
            self.stop(server)

    def test_a_free_port_is_used_as_given(self):
        # A port that was free a moment ago; should another program take it meanwhile, the
        # server moves on and says so, which is not this test's concern.
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
        server, lines = self.start(port)
        if len(lines) == 2:
            self.skipTest(f"port {port} was taken meanwhile")
        self.assertEqual(lines, [f"Open http://127.0.0.1:{port}/ (Ctrl-C stops the server)"])
        self.assertEqual(self.fetch(port), "hello from the folder\n")
        self.stop(server)


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/env python3
"""docs/file-formats.md's examples, sent to a booted signfw with tools/signctl.

Each fenced ```LANG example=NAME``` block is taken from the document as it
stands; one data folder serves them all, in two starts:
  display-nodes  the data folder's display-nodes.txt: the start refuses none
                 of its lines (a bad line added after them is the only one
                 signfw names on standard error)
  playlist       sent as PLAYLIST.XML: it plays at once (status names one of
                 its messages) and the playlist holds its entries
  schedule       sent as DOC.Z5S and run: its always-on message entry lands
                 in the playlist as the schedule's
  config         sent as CONFIG.XML: taken on receipt (served back), and at
                 the next start the sign has its name and its UDP port entry
                 carries the real-time-data protocol.
No step waits for board time to pass, so the board runs on the wall clock.

usage: file_formats_test.py path/to/signfw path/to/docs path/to/examples/hello
"""
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "sim", "boot"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
from board_process import DataFolder, free_port  # noqa: E402
import signlink  # noqa: E402

SIGNCTL = os.path.join(HERE, "..", "..", "tools", "signctl")
SIGNFW = DOCS = EXAMPLE = None
WAIT = 60  # seconds; only a hung board reaches it
BAD_NODE = "7 nonsense 1"


def blocks(path):
    """{example name: block text} of the fenced blocks ```LANG example=NAME."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    return {m.group(1): m.group(2) for m in re.finditer(r"^```\w+ example=(\S+)\n(.*?)^```$", text, re.S | re.M)}


def signctl(*args):
    p = subprocess.run([sys.executable, SIGNCTL, *args], stdin=subprocess.DEVNULL, capture_output=True,
                       timeout=300)
    return p.returncode, p.stdout.decode("latin-1"), p.stderr.decode("latin-1")


class Sign:
    """signfw on a data folder with a card; tcp is its command port."""

    def __init__(self, data, ports=""):
        port = free_port()
        self.tcp = f"tcp:127.0.0.1:{port}"
        self.err = tempfile.TemporaryFile()
        self.proc = subprocess.Popen(
            [SIGNFW, "--data", data, "--uart0", "none", "--uart1", "none", "--console", "none", "--card", "default",
             "--port-map", f"3001={port}{ports}"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=self.err)
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            try:
                s = signlink.Session(signlink.NetPort(self.tcp))
            except ConnectionRefusedError:
                time.sleep(0.2)
                continue
            try:
                s.ping()
                return
            except signlink.LinkError:
                pass
            finally:
                s.close()
        self.stop()
        raise AssertionError("no answer on TCP 3001")

    def stop(self):
        """The board's standard error."""
        self.proc.terminate()
        self.proc.wait(timeout=WAIT)
        self.err.seek(0)
        text = self.err.read().decode("latin-1")
        self.err.close()
        return text


class FileFormatExamples(unittest.TestCase):
    def setUp(self):
        self.examples = blocks(os.path.join(DOCS, "file-formats.md"))
        self.assertEqual(sorted(self.examples), ["config", "display-nodes", "playlist", "schedule"])
        self.data = DataFolder()
        self.local = tempfile.TemporaryDirectory()
        self.addCleanup(self.data.cleanup)
        self.addCleanup(self.local.cleanup)

    def file(self, name, content):
        path = os.path.join(self.local.name, name)
        with open(path, "wb") as f:
            f.write(content if isinstance(content, bytes) else content.encode("utf-8"))
        return path

    def ok(self, sign, *args):
        rc, out, err = signctl(sign.tcp, *args)
        self.assertEqual((rc, err), (0, ""), args)
        return out

    def until(self, sign, args, want):
        """signctl's output once it holds every text of want."""
        deadline = time.monotonic() + WAIT
        out = ""
        while time.monotonic() < deadline:
            out = self.ok(sign, *args)
            if all(w in out for w in want):
                return out
            time.sleep(0.2)
        self.fail("%s never showed %s: %s" % (args, want, out))

    def test_every_example_is_taken(self):
        nodes = self.examples["display-nodes"]
        with open(os.path.join(self.data.name, "display-nodes.txt"), "w") as f:
            f.write(nodes + BAD_NODE + "\n")
        sign = Sign(self.data.name)
        try:
            with open(os.path.join(EXAMPLE, "HELLO.Z5M"), "rb") as f:
                self.ok(sign, "file", "send", self.file("HELLO.Z5M", f.read()))
            self.ok(sign, "file", "send", self.file("DOC.Z5M", b'<MS><FR ht="1"><WD>Doc</WD></FR></MS>'))

            self.ok(sign, "file", "send", self.file("PLAYLIST.XML", self.examples["playlist"]))
            status = self.until(sign, ["status"], ["message on display: "])
            self.assertRegex(status, r"message on display: (HELLO|DOC)\.Z5M;")
            listed = self.ok(sign, "playlist", "list")
            self.assertIn("1. HELLO.Z5M  id 1  played", listed)
            self.assertRegex(listed, r"2\. DOC\.Z5M  id 2  played \d+ of 3")

            self.ok(sign, "file", "send", self.file("DOC.Z5S", self.examples["schedule"]))
            self.ok(sign, "schedule", "run", "DOC.Z5S")
            self.until(sign, ["status"], ["schedule running"])
            self.assertRegex(self.until(sign, ["playlist", "list"], ["from the schedule"]),
                             r"\n3\. DOC\.Z5M  id \d+  played \d+; from the schedule")

            self.assertNotIn("sign Doc Sign:", self.ok(sign, "status"))
            self.ok(sign, "file", "send", self.file("CONFIG.XML", self.examples["config"]))
            self.assertIn(' ds="Doc Sign" ', self.ok(sign, "file", "get", "CONFIG.XML", "-"))
        finally:
            err = sign.stop()
        # The example's lines are all taken: the bad one is the only one named.
        refused = [line for line in err.splitlines() if "display-nodes.txt" in line]
        self.assertEqual(len(refused), 1, err)
        self.assertIn("display-nodes.txt:%d: refused" % (nodes.count("\n") + 1), refused[0])

        udp = free_port()
        sign = Sign(self.data.name, f",3002={udp}")
        try:
            self.assertIn("sign Doc Sign: ", self.until(sign, ["status"], ["sign Doc Sign: "]))
            rc, out, err = signctl(f"udp:127.0.0.1:{udp}", "rtd", "write", "0", "doc")
            self.assertEqual((rc, err), (0, ""), out)
        finally:
            sign.stop()


if __name__ == "__main__":
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    SIGNFW = os.path.abspath(sys.argv.pop(1))
    DOCS = os.path.abspath(sys.argv.pop(1))
    EXAMPLE = os.path.abspath(sys.argv.pop(1))
    unittest.main()

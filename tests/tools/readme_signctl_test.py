#!/usr/bin/env python3
"""The README's signctl example block run as written, in a folder of its own:
only the build line is left out (ctest has built signfw), signfw is this
build's and its TCP port one free for this test. Every command does what it
says, and the one refusal the block shows is all that comes on standard
error."""
import os
import signal
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
sys.path.insert(0, os.path.join(HERE, "..", "sim", "boot"))
from board_process import free_port, seed_data  # noqa: E402

SIGNFW = os.path.abspath(sys.argv.pop(1))
BUILD_LINE = "./run --help >/dev/null"


def readme_block():
    """The indented block that starts with the build line and runs signctl."""
    with open(os.path.join(ROOT, "README.md")) as f:
        text = f.read()
    for block in text.split("\n\n"):
        lines = block.split("\n")
        if lines[0].startswith("    " + BUILD_LINE) and "tools/signctl" in block:
            return [line[4:] for line in lines]
    raise AssertionError("no signctl block in the README")


class ReadmeSignctlBlock(unittest.TestCase):
    def test_the_block_runs_as_written(self):
        block = readme_block()
        self.assertTrue(block[0].startswith(BUILD_LINE), "the block builds signfw first")
        commands = [line for line in block[1:] if not line.startswith("signctl: ")]
        shown = [line for line in block if line.startswith("signctl: ")]
        self.assertEqual(len(shown), 1, block)
        port = str(free_port())
        script = "\n".join(line.replace("build/signfw", SIGNFW).replace("13001", port) for line in commands)
        self.assertIn(SIGNFW + " --port-map 3001=" + port, script)
        self.assertTrue(commands[-1].startswith("kill %1"), "the block stops its board")
        with tempfile.TemporaryDirectory() as cwd:
            for name in ("tools", "examples"):
                os.symlink(os.path.abspath(os.path.join(ROOT, name)), os.path.join(cwd, name))
            seed_data(os.path.join(cwd, "data"))
            # Its own session: a board the block leaves behind is ended with it.
            run = subprocess.Popen(["bash", "-c", script + "\nwait\n"], cwd=cwd, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                   start_new_session=True)
            try:
                out, err = run.communicate(timeout=240)
            finally:
                try:
                    os.killpg(run.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                run.communicate()
        self.assertEqual(err.splitlines(), shown, out)
        for said in ("sign Z6 Display:", "HELLO.Z5M", "the sign's clock set to", "5 bytes written at 0"):
            self.assertIn(said, out)


if __name__ == "__main__":
    unittest.main(verbosity=2)

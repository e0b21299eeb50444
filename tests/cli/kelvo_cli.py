"""Helpers for the end-to-end tests of the kelvo command.

Each test script is run by CTest with the command's path as its only argument.  Commands run
in a session of their own, without a controlling terminal (so that nothing can wait for a
person), unless a test drives them through a pseudo-terminal of its own (Terminal below).
"""
import errno
import fcntl
import glob
import os
import random
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest

KELVO = None

WORDS = [b"volume ", b"archive ", b"kelvo ", b"packs ", b"one ", b"file ", b"into ", b"floppy ",
         b"disks\n", b"header ", b"window ", b"Huffman ", b"codes "]


def sample(size, seed=1):
    """Text that compresses, different for every seed."""
    rng = random.Random(seed)
    out = bytearray()
    while len(out) < size:
        out += rng.choice(WORDS)
        r = rng.random()
        if r < 0.3:
            out += b"%d " % rng.randrange(100000)
        elif r < 0.32:
            out += bytes([rng.randrange(256)])
    return bytes(out[:size])


def noise(size, seed=1):
    """Bytes that do not compress."""
    return random.Random(seed).randbytes(size)


LOCALE_VARIABLES = ("LANG", "LANGUAGE", "LC_ALL", "LC_CTYPE", "LC_MESSAGES", "LC_NUMERIC")


def environment(**extra):
    """The test's environment: no password, and English messages in UTF-8 unless `extra` sets
    another LANG (environment(LANG="pl_PL.UTF-8") gives Polish)."""
    env = {k: v for k, v in os.environ.items() if k != "KELVO_PASSWORD" and k not in LOCALE_VARIABLES}
    env["LANG"] = "C.UTF-8"
    env.update(extra)
    return env


def run(*args, cwd=None, input=None, env=None, timeout=300, umask=0o022):
    """Runs kelvo without a terminal; returns the CompletedProcess (bytes)."""
    return subprocess.run([KELVO, *args], cwd=cwd, input=input, capture_output=True,
                          env=env if env is not None else environment(), timeout=timeout,
                          start_new_session=True, umask=umask)


def main():
    global KELVO
    if len(sys.argv) < 2:
        sys.exit("usage: %s PATH-TO-KELVO" % sys.argv[0])
    KELVO = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)


class Workdir(unittest.TestCase):
    """A test with a fresh directory of its own, where kelvo runs."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kelvo-cli-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def exists(self, name):
        return os.path.lexists(self.path(name))

    def listing(self):
        return sorted(os.listdir(self.dir))

    def kelvo(self, *args, **kw):
        kw.setdefault("cwd", self.dir)
        return run(*args, **kw)

    def ok(self, *args, **kw):
        r = self.kelvo(*args, **kw)
        self.assertEqual(r.returncode, 0, "kelvo %s: %s" % (" ".join(args), r.stderr.decode(errors="replace")))
        return r

    def fails(self, status, *args, **kw):
        r = self.kelvo(*args, **kw)
        self.assertEqual(r.returncode, status, "kelvo %s: %s" % (" ".join(args), r.stderr.decode(errors="replace")))
        return r

    def temporaries(self):
        """Files and directories kelvo works in before it renames its results into place."""
        return [n for n in self.listing() if ".kelvo-" in n]


class Terminal:
    """kelvo on a pseudo-terminal that is its controlling terminal.

    Standard error (and, unless given, standard input and output) is the terminal; what kelvo
    writes there is collected in `transcript`."""

    def __init__(self, args, cwd, env=None, stdin=None, stdout=None, columns=80):
        self.master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
        attrs = termios.tcgetattr(slave)
        attrs[3] |= termios.ECHO | termios.ICANON | termios.ISIG
        termios.tcsetattr(slave, termios.TCSANOW, attrs)

        def become_session_leader():
            # The keyboard's signals at their default, whatever the test runner left ignored (a
            # shell's background job ignores SIGINT and SIGQUIT).
            signal.signal(signal.SIGINT, signal.SIG_DFL)
            signal.signal(signal.SIGQUIT, signal.SIG_DFL)
            os.setsid()
            fcntl.ioctl(2, termios.TIOCSCTTY, 0)

        self.proc = subprocess.Popen([KELVO, *args], cwd=cwd, env=env if env is not None else environment(),
                                     stdin=stdin if stdin is not None else slave,
                                     stdout=stdout if stdout is not None else slave, stderr=slave,
                                     preexec_fn=become_session_leader)
        os.close(slave)
        self.transcript = b""

    def _read(self, timeout):
        ready, _, _ = select.select([self.master], [], [], timeout)
        if not ready:
            return False
        try:
            data = os.read(self.master, 65536)
        except OSError as e:
            if e.errno == errno.EIO:  # the other side is closed
                return None
            raise
        if not data:
            return None
        self.transcript += data
        return True

    def expect(self, pattern, timeout=60):
        """Waits until the transcript matches `pattern` (bytes regex); returns the match."""
        deadline = time.monotonic() + timeout
        regex = re.compile(pattern)
        while True:
            m = regex.search(self.transcript)
            if m:
                return m
            left = deadline - time.monotonic()
            if left <= 0 or self._read(min(left, 0.5)) is None:
                m = regex.search(self.transcript)
                if m:
                    return m
                raise AssertionError("did not see %r in %r" % (pattern, self.transcript))

    def send(self, data):
        os.write(self.master, data)

    def attributes(self):
        return termios.tcgetattr(self.master)

    def resize(self, columns):
        """A new width; the terminal tells the program with SIGWINCH."""
        fcntl.ioctl(self.master, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))

    def finish(self, timeout=120):
        """Waits for kelvo to end, collecting the rest of its output; returns its status."""
        deadline = time.monotonic() + timeout
        while self.proc.poll() is None and time.monotonic() < deadline:
            self._read(0.2)
        while self._read(0.1):
            pass
        status = self.proc.wait(timeout=max(1, deadline - time.monotonic()))
        return status

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        os.close(self.master)


def wait_for(condition, timeout=60, interval=0.01):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(interval)
    return False

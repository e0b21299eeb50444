"""kelvo at the limits of its resources: under an address-space limit (ulimit -v) nothing aborts,
whatever cannot be had ends in a clean error with a message; and a pipe that delivers more than
the format can hold stops at the format's limit with the message that names it.

Registered for optimised builds only: a sanitizer's shadow memory alone exceeds any address-space
limit worth trying, and without optimisation the 4 GiB take many minutes."""
import os
import resource
import signal
import subprocess
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kelvo_cli  # noqa: E402
from kelvo_cli import Workdir, environment, sample  # noqa: E402

MiB = 2 ** 20


def limited(megabytes):
    def apply():
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
        resource.setrlimit(resource.RLIMIT_AS, (megabytes * MiB, megabytes * MiB))
    return apply


class MemoryLimit(Workdir):
    def setUp(self):
        super().setUp()
        self.names = ["f%02d" % i for i in range(16)]
        for i, n in enumerate(self.names):
            self.write(n, sample(200_000, seed=i))
        self.ok("pack", "-q", "-s", "50k", "-o", "one.kel", "f00")

    def run_limited(self, megabytes, *args):
        return subprocess.run([kelvo_cli.KELVO, *args], cwd=self.dir, env=environment(), capture_output=True,
                              start_new_session=True, preexec_fn=limited(megabytes), timeout=120)

    def test_no_abort_at_any_limit(self):
        commands = [["pack", "-q", "-f", "-j", "16", *self.names], ["unpack", "-q", "-f", "-o", "out", "one.kel"],
                    ["test", "-q", "one.kel"], ["info", "one.kel"]]
        outcomes = set()
        # From 4 MiB: below that the command's image and the loader do not fit at all, and the
        # kernel ends the exec with SIGSEGV before anything of kelvo has run.
        for megabytes in list(range(4, 40, 2)) + list(range(40, 200, 10)):
            for args in commands:
                with self.subTest(limit_mib=megabytes, command=args[0]):
                    r = self.run_limited(megabytes, *args)
                    # Never killed by a signal (std::terminate and abort give SIGABRT).
                    self.assertGreaterEqual(r.returncode, 0, r.stderr)
                    if r.returncode != 0:
                        self.assertIn(b"kelvo: ", r.stderr)
                    self.assertEqual(self.temporaries(), [])
                    outcomes.add((args[0], r.returncode == 0))
        # The range reaches from too little to start to enough for everything.
        for command in ("pack", "unpack", "test", "info"):
            self.assertIn((command, False), outcomes)
            self.assertIn((command, True), outcomes)
        for n in self.names:
            if self.exists(n + ".kel"):
                self.ok("test", "-q", n + ".kel")


class ThreadsUnderALimit(Workdir):
    def test_threads_and_memory_that_cannot_be_had_end_cleanly(self):
        # The 64 threads asked for, their stacks and their chunks' memory do not all fit: kelvo
        # packs with what it gets, the same archive as on one thread, or ends with a message,
        # never killed and never leaving anything behind.
        data = b"".join(sample(300_000, seed=s) if s % 2 else os.urandom(50_000) for s in range(16))[:3 * MiB]
        self.write("big", data)
        self.ok("pack", "-q", "-T", "1", "-o", "one.kel", "big")
        one = self.read("one.kel")
        outcomes = set()
        for megabytes in [8, 16, 32, 64, 128, 256, 512]:
            with self.subTest(limit_mib=megabytes):
                r = subprocess.run([kelvo_cli.KELVO, "pack", "-q", "-f", "-T", "64", "-o", "t.kel", "big"],
                                   cwd=self.dir, env=environment(), capture_output=True, start_new_session=True,
                                   preexec_fn=limited(megabytes), timeout=120)
                self.assertGreaterEqual(r.returncode, 0, r.stderr)
                if r.returncode == 0:
                    self.assertEqual(self.read("t.kel"), one)
                    os.remove(self.path("t.kel"))
                else:
                    self.assertIn(b"kelvo: ", r.stderr)
                self.assertEqual(self.temporaries(), [])
                self.assertFalse(self.exists("t.kel"))
                outcomes.add(r.returncode == 0)
        self.assertEqual(outcomes, {False, True})


class FourGigabytes(Workdir):
    def test_a_pipe_stops_at_the_format_s_limit(self):
        os.mkfifo(self.path("pipe"))
        proc = subprocess.Popen([kelvo_cli.KELVO, "pack", "-q", "pipe"], cwd=self.dir, env=environment(),
                                stderr=subprocess.PIPE, start_new_session=True)
        written = [0]

        def feed():
            block = bytes(MiB)
            try:
                with open(self.path("pipe"), "wb") as f:
                    while written[0] < 5 * 2 ** 30:
                        f.write(block)
                        written[0] += len(block)
            except BrokenPipeError:
                pass

        feeder = threading.Thread(target=feed, daemon=True)
        feeder.start()
        _, err = proc.communicate(timeout=550)
        feeder.join(timeout=60)
        self.assertEqual(proc.returncode, 14, err)
        self.assertIn(b"pipe: too large for an archive: the format holds at most 4 GiB - 1 byte", err)
        # It stopped at the limit, not at the end of the data.
        self.assertLess(written[0], 5 * 2 ** 30)
        self.assertEqual(self.listing(), ["pipe"])


if __name__ == "__main__":
    kelvo_cli.main()

"""kelvo stopped at any moment: every signal whose default action ends a process, while packing
and unpacking and at the password prompt, and a pack -f that replaces an archive interrupted at
any moment, by SIGINT or by SIGKILL.  Afterwards the old file or archive is there whole, or the
new one, never a mix, no temporary file is left (after SIGKILL: once the next run has put things
right), and kelvo died of the signal it got."""
import os
import random
import resource
import signal
import subprocess
import sys
import termios
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kelvo_cli  # noqa: E402
from kelvo_cli import Terminal, Workdir, environment, noise, sample, wait_for  # noqa: E402

# Every signal whose default action ends the process, but SIGKILL (which cannot be caught).
ENDING_SIGNALS = [signal.SIGHUP, signal.SIGINT, signal.SIGQUIT, signal.SIGILL, signal.SIGTRAP, signal.SIGABRT,
                  signal.SIGBUS, signal.SIGFPE, signal.SIGUSR1, signal.SIGSEGV, signal.SIGUSR2, signal.SIGPIPE,
                  signal.SIGALRM, signal.SIGTERM, signal.SIGSTKFLT, signal.SIGXCPU, signal.SIGXFSZ,
                  signal.SIGVTALRM, signal.SIGPROF, signal.SIGIO, signal.SIGPWR, signal.SIGSYS,
                  signal.SIGRTMIN, signal.SIGRTMIN + 5, signal.SIGRTMAX]


def no_core_files():
    """In the child: no core files, and every ending signal at its default action, whatever the
    test runner left ignored (a shell's background job ignores SIGINT and SIGQUIT)."""
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    for sig in ENDING_SIGNALS:
        signal.signal(sig, signal.SIG_DFL)


def start(args, cwd, **kw):
    return subprocess.Popen([kelvo_cli.KELVO, *args], cwd=cwd, env=environment(), start_new_session=True,
                            preexec_fn=no_core_files, **kw)


def scratch_directory(test):
    """A directory for runs that sync many files: in memory where the system has room for it, so
    that the loops below are not a test of the disk."""
    base = "/dev/shm" if os.path.isdir("/dev/shm") and os.access("/dev/shm", os.W_OK) else None
    import shutil
    import tempfile
    d = tempfile.mkdtemp(prefix="kelvo-cli-", dir=base)
    test.addCleanup(shutil.rmtree, d, True)
    return d


class EveryEndingSignal(Workdir):
    def test_unpack_removes_its_output_and_keeps_the_old_file(self):
        data = sample(3_000_000, seed=5)
        self.write("big", data)
        self.ok("pack", "-q", "big")
        archive = self.read("big.kel")
        for sig in ENDING_SIGNALS:
            with self.subTest(signal=signal.Signals(sig).name if sig in signal.Signals.__members__.values() else sig):
                self.write("target", b"the existing target")
                proc = start(["unpack", "-q", "-f", "-o", "target", "-"], self.dir, stdin=subprocess.PIPE,
                             stderr=subprocess.PIPE)
                proc.stdin.write(archive[:len(archive) // 2])
                proc.stdin.flush()
                self.assertTrue(wait_for(lambda: any(os.path.getsize(self.path(t)) > 0 for t in self.temporaries())))
                proc.send_signal(sig)
                proc.wait(timeout=60)  # standard input stays open until then: no end of the archive
                _, err = proc.communicate(timeout=60)
                self.assertEqual(proc.returncode, -sig, err)
                self.assertEqual(self.temporaries(), [])
                self.assertEqual(self.read("target"), b"the existing target")

    def test_pack_removes_its_volumes_and_keeps_the_old_archive(self):
        os.mkfifo(self.path("source"))
        self.write("source.kel", b"the old archive")
        data = sample(2_000_000, seed=6)
        for sig in ENDING_SIGNALS:
            with self.subTest(signal=sig):
                proc = start(["pack", "-q", "-f", "-s", "50k", "source"], self.dir, stderr=subprocess.PIPE)
                with open(self.path("source"), "wb") as fifo:
                    fifo.write(data[:len(data) // 2])
                    fifo.flush()
                    self.assertTrue(wait_for(lambda: any(
                        os.path.isdir(self.path(t)) and len(os.listdir(self.path(t))) > 1 for t in self.temporaries())))
                    proc.send_signal(sig)
                    _, err = proc.communicate(timeout=60)
                self.assertEqual(proc.returncode, -sig, err)
                self.assertEqual(self.temporaries(), [])
                self.assertEqual(sorted(self.listing()), ["source", "source.kel"])
                self.assertEqual(self.read("source.kel"), b"the old archive")

    def test_the_system_s_own_signals_at_a_file_size_limit_and_a_closed_pipe(self):
        self.write("noise", noise(400_000))
        self.ok("pack", "-q", "noise")
        limit = lambda: (no_core_files(), resource.setrlimit(resource.RLIMIT_FSIZE, (100_000, 100_000)))  # noqa: E731
        for args in (["pack", "-q", "-f", "-s", "300k", "noise"], ["unpack", "-q", "-o", "out", "noise.kel"]):
            with self.subTest(args=args):
                before = self.read("noise.kel")
                r = subprocess.run([kelvo_cli.KELVO, *args], cwd=self.dir, env=environment(), capture_output=True,
                                   start_new_session=True, preexec_fn=limit, timeout=60)
                self.assertEqual(r.returncode, -signal.SIGXFSZ, r.stderr)
                self.assertEqual(self.temporaries(), [])
                self.assertEqual(self.read("noise.kel"), before)
                self.assertFalse(self.exists("out"))
        # A reader that goes away: kelvo dies of SIGPIPE, as the programs of a pipeline do.
        proc = start(["unpack", "-c", "noise.kel"], self.dir, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        proc.stdout.read(10)
        proc.stdout.close()
        proc.wait(timeout=60)
        proc.stderr.close()
        self.assertEqual(proc.returncode, -signal.SIGPIPE)

    def test_a_signal_while_the_workers_start_leaves_nothing_behind(self):
        names = ["f%02d" % i for i in range(16)]
        for i, n in enumerate(names):
            self.write(n, sample(30_000, seed=i))
        rng = random.Random(7)
        for round in range(40):
            with self.subTest(round=round):
                for n in self.listing():
                    if n.endswith(".kel"):
                        os.unlink(self.path(n))
                proc = start(["pack", "-q", "-j", "16", *names], self.dir, stderr=subprocess.PIPE)
                time.sleep(rng.uniform(0, 0.02))
                proc.send_signal(signal.SIGTERM)
                _, err = proc.communicate(timeout=60)
                self.assertIn(proc.returncode, (-signal.SIGTERM, 0), err)
                self.assertEqual(self.temporaries(), [])
                # Each archive that is there is complete.
                for n in names:
                    if self.exists(n + ".kel"):
                        self.ok("test", "-q", n + ".kel")

    def test_the_password_prompt_gets_its_echo_back(self):
        self.write("a.txt", sample(1000))
        for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGUSR1, signal.SIGALRM, signal.SIGABRT):
            with self.subTest(signal=sig):
                t = Terminal(["pack", "-p", "a.txt"], cwd=self.dir)
                self.addCleanup(t.close)
                t.expect(rb"Password: ")
                self.assertFalse(t.attributes()[3] & termios.ECHO)
                t.proc.send_signal(sig)
                self.assertEqual(t.finish(), -sig, t.transcript)
                self.assertTrue(t.attributes()[3] & termios.ECHO)
                self.assertEqual(self.listing(), ["a.txt"])


class FullDisk(Workdir):
    """Writes that fail as on a full disk (the file size limit, with its signal ignored): the run
    ends with the write error and the system's reason, the old file stays, nothing is left."""

    def test_outputs_that_cannot_be_written_end_cleanly(self):
        self.write("noise", noise(400_000))
        self.ok("pack", "-q", "noise")

        def limited():
            no_core_files()
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (100_000, 100_000))

        for args in (["pack", "-q", "-f", "-s", "300k", "noise"], ["unpack", "-q", "-o", "out", "noise.kel"]):
            with self.subTest(command=args[0]):
                before = self.read("noise.kel")
                r = subprocess.run([kelvo_cli.KELVO, *args], cwd=self.dir, env=environment(), capture_output=True,
                                   start_new_session=True, preexec_fn=limited, timeout=60)
                self.assertEqual(r.returncode, 4, r.stderr)
                self.assertIn(b"File too large", r.stderr)
                self.assertEqual(self.temporaries(), [])
                self.assertEqual(self.read("noise.kel"), before)
                self.assertFalse(self.exists("out"))


class IgnoredSignals(Workdir):
    def test_a_signal_ignored_at_the_start_stays_ignored(self):
        os.mkfifo(self.path("source"))

        def ignore_sigint():
            no_core_files()
            signal.signal(signal.SIGINT, signal.SIG_IGN)

        proc = subprocess.Popen([kelvo_cli.KELVO, "pack", "-q", "source"], cwd=self.dir, env=environment(),
                                stderr=subprocess.PIPE, start_new_session=True, preexec_fn=ignore_sigint)
        data = sample(500_000, seed=8)
        with open(self.path("source"), "wb") as fifo:
            fifo.write(data[:1000])
            fifo.flush()
            self.assertTrue(wait_for(lambda: self.temporaries() != []))
            proc.send_signal(signal.SIGINT)
            fifo.write(data[1000:])
        _, err = proc.communicate(timeout=60)
        self.assertEqual(proc.returncode, 0, err)
        self.assertEqual(self.temporaries(), [])
        self.ok("test", "-q", "source.kel")


class ReplacingAnArchive(Workdir):
    """pack -f over an archive of many volumes, stopped at any moment."""

    def setUp(self):
        super().setUp()
        self.dir = scratch_directory(self)
        self.old_data = sample(60_000, seed=1)
        self.new_data = sample(30_000, seed=2)  # fewer volumes: the old later ones must go
        # The new archive as a pack gives it where there was none.
        self.write("src", self.new_data)
        self.ok("pack", "-q", "-s", "200", "src")
        self.new = self.archive()
        for n in self.new:
            os.unlink(self.path(n))
        self.write("src", self.old_data)
        self.ok("pack", "-q", "-s", "200", "src")
        self.old = self.archive()
        self.write("src", self.new_data)
        self.assertGreater(len(self.old), len(self.new) + 10)

    def archive(self):
        return {n: self.read(n) for n in self.listing() if n.startswith("src.") and ".kelvo-" not in n}

    def put_back_the_old_archive(self):
        for n in self.listing():
            if n.startswith("src."):
                os.unlink(self.path(n))
        for n, b in self.old.items():
            self.write(n, b)

    def first_change_seen(self):
        """Waits until the archive's names no longer hold the old archive as it was."""
        def changed():
            try:
                with open(self.path("src.kel"), "rb") as f:
                    return f.read() != self.old["src.kel"]
            except FileNotFoundError:
                return True
        return wait_for(changed, timeout=30, interval=0)

    def run_interrupted(self, sig, rng, at_the_commit):
        self.put_back_the_old_archive()
        proc = start(["pack", "-q", "-f", "-s", "200", "src"], self.dir, stderr=subprocess.PIPE)
        if at_the_commit:
            self.first_change_seen()
        else:
            time.sleep(rng.uniform(0, 0.05))
        proc.send_signal(sig)
        _, err = proc.communicate(timeout=60)
        return proc.returncode, err

    def test_sigint_at_any_moment_leaves_the_old_archive_or_the_new_one(self):
        rng = random.Random(11)
        for round in range(40):
            with self.subTest(round=round):
                status, err = self.run_interrupted(signal.SIGINT, rng, at_the_commit=round % 2 == 0)
                self.assertIn(status, (-signal.SIGINT, 0), err)
                self.assertEqual(self.temporaries(), [])
                state = self.archive()
                self.assertTrue(state == self.old or state == self.new,
                                "a mix: %s" % sorted((n, self.old.get(n) == b, self.new.get(n) == b) for n, b in state.items()))

    def test_sigkill_at_any_moment_is_put_right_by_the_next_run(self):
        rng = random.Random(12)
        for round in range(40):
            with self.subTest(round=round):
                status, err = self.run_interrupted(signal.SIGKILL, rng, at_the_commit=round % 2 == 0)
                self.assertIn(status, (-signal.SIGKILL, 0), err)
                # Whatever is at the archive's names is never volume 0 of one with volumes of the other.
                state = self.archive()
                if "src.kel" in state:
                    whole = self.old if state["src.kel"] == self.old["src.kel"] else self.new
                    if state != whole:
                        # Only the moment between the last move and the removal of the old later volumes
                        # leaves more than the new archive: those are the old archive's, in its
                        # temporary directory, never at its names.
                        self.fail("volume 0 with volumes of the other archive")
                r = self.kelvo("info", "src.kel")
                self.assertEqual(self.temporaries(), [], r.stderr)
                state = self.archive()
                self.assertTrue(state == self.old or state == self.new)

    def test_fewer_volumes_than_before_remove_the_old_later_ones(self):
        self.put_back_the_old_archive()
        self.ok("pack", "-q", "-f", "-s", "200", "src")
        self.assertEqual(self.archive(), self.new)
        self.ok("test", "-q", "src.kel")


class WithoutForce(Workdir):
    def test_an_existing_later_volume_is_refused_before_any_work(self):
        # The source is a FIFO that nobody writes: kelvo must not even open it.
        os.mkfifo(self.path("source"))
        self.write("source.007", b"a volume of something else")
        r = self.kelvo("pack", "-s", "1k", "source", timeout=30)
        self.assertEqual(r.returncode, 15, r.stderr)
        self.assertIn(b"source.007 already exists; nothing written", r.stderr)
        self.assertEqual(sorted(self.listing()), ["source", "source.007"])


if __name__ == "__main__":
    kelvo_cli.main()

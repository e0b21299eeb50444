"""kelvo never loses data: no overwriting without -f, no output over its own input, and a
failed or interrupted run leaves existing files as they were and no temporary files behind."""
import glob
import os
import re
import signal
import stat
import subprocess
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kelvo_cli  # noqa: E402
from kelvo_cli import Workdir, environment, noise, sample, wait_for  # noqa: E402

EXIT_REFUSED = 15
EXIT_TOOL_FAILURE = 16
EXIT_USAGE = 64


class Overwriting(Workdir):
    def setUp(self):
        super().setUp()
        self.data = sample(120000)
        self.write("a.txt", self.data)

    def test_existing_outputs_are_kept_without_force_and_replaced_with_it(self):
        cases = [  # what exists already, the command
            ("a.txt.kel", ["pack", "a.txt"]),
            ("a.txt.002", ["pack", "-s", "10k", "a.txt"]),  # a further volume
            ("a.txt", ["unpack", "a.txt.kel"]),
            ("out", ["unpack", "-o", "out", "a.txt.kel"]),
        ]
        for existing, args in cases:
            with self.subTest(existing=existing, args=args):
                for name in self.listing():
                    if name.startswith("a.txt.") or name == "out":
                        os.unlink(self.path(name))
                self.write("a.txt", self.data)
                if args[0] == "unpack":
                    self.ok("pack", "-s", "10k", "a.txt")
                before = set(self.listing())
                self.write(existing, b"precious")
                r = self.fails(EXIT_REFUSED, *args)
                self.assertRegex(r.stderr, re.escape(existing).encode() + rb":? already exists")
                self.assertEqual(self.read(existing), b"precious")
                # Nothing else appeared (no volume 0 without its volume 2, no temporaries).
                self.assertEqual(set(self.listing()), before | {existing})
                self.ok(*args[:1], "-f", *args[1:])
                self.assertNotEqual(self.read(existing), b"precious")
                self.assertEqual(self.temporaries(), [])
                if args[0] == "unpack":
                    self.assertEqual(self.read(existing), self.data)

    def test_outputs_that_are_their_own_input_are_refused_even_with_force(self):
        self.ok("pack", "-s", "10k", "a.txt")
        self.write("data.001", self.data)
        cases = [  # command, the file that must stay as it was
            (["pack", "-f", "-o", "a.txt", "a.txt"], "a.txt"),  # archive = source (and no .kel)
            (["pack", "-f", "-o", "./a.txt.kel", "a.txt.kel"], "a.txt.kel"),
            (["pack", "-f", "-s", "10k", "-o", "data.kel", "data.001"], "data.001"),  # volume 1 = source
            (["unpack", "-f", "-o", "a.txt.kel", "a.txt.kel"], "a.txt.kel"),
            (["unpack", "-f", "-o", "a.txt.001", "a.txt.kel"], "a.txt.001"),  # a volume
        ]
        for args, kept in cases:
            with self.subTest(args=args):
                before = self.read(kept)
                listing = self.listing()
                r = self.kelvo(*args)
                self.assertEqual(r.returncode, EXIT_REFUSED, r.stderr)
                self.assertEqual(self.read(kept), before)
                self.assertEqual(self.listing(), listing)

    def test_archive_names_that_cannot_carry_volumes_are_refused(self):
        for name in ["noextension", "data.001", "data."]:
            with self.subTest(name=name):
                r = self.fails(EXIT_REFUSED, "pack", "-o", name, "a.txt")
                self.assertFalse(self.exists(name))
                self.assertEqual(self.temporaries(), [])

    def test_a_directory_is_neither_source_nor_output(self):
        os.mkdir(self.path("d"))
        # A directory as the source is a usage error: kelvo does not recurse.
        for args in [["pack", "d"], ["unpack", "d"], ["test", "d"], ["info", "d"], ["unpack", "-o", "x", "d"]]:
            with self.subTest(args=args):
                r = self.fails(EXIT_USAGE, *args)
                self.assertEqual(r.stderr, b"kelvo: d: is a directory" +
                                 (b"; kelvo packs one file into each archive" if args[0] == "pack" else b"") + b"\n")
        self.assertEqual(self.listing(), ["a.txt", "d"])
        os.mkdir(self.path("a.txt.kel"))
        self.fails(EXIT_REFUSED, "pack", "-f", "a.txt")
        os.rmdir(self.path("a.txt.kel"))
        self.ok("pack", "a.txt")
        self.fails(EXIT_REFUSED, "unpack", "-f", "-o", "d", "a.txt.kel")
        self.assertEqual(os.listdir(self.path("d")), [])


class FailedRuns(Workdir):
    """A failure after the output was started leaves the existing file and removes the rest."""

    def setUp(self):
        super().setUp()
        self.data = sample(200000)
        self.write("a.txt", self.data)
        self.ok("pack", "-s", "10k", "a.txt")

    def damage(self, kind):
        if kind == "truncated volume":
            with open(self.path("a.txt.003"), "r+b") as f:
                f.truncate(500)
            return 11
        if kind == "missing volume":
            os.unlink(self.path("a.txt.004"))
            return 13
        if kind == "flipped data":
            with open(self.path("a.txt.002"), "r+b") as f:
                f.seek(5000)
                byte = f.read(1)
                f.seek(5000)
                f.write(bytes([byte[0] ^ 0x10]))
            return None  # CRC error or damaged table, depending on where the bit lands

    def test_existing_target_survives_and_nothing_is_left_behind(self):
        for kind in ["truncated volume", "missing volume", "flipped data"]:
            for keep in [False, True]:
                with self.subTest(kind=kind, keep_broken=keep):
                    self.ok("pack", "-f", "-s", "10k", "a.txt")
                    status = self.damage(kind)
                    self.write("out", b"the old file")
                    args = ["unpack", "-f", "-o", "out"] + (["--keep-broken"] if keep else []) + ["a.txt.kel"]
                    r = self.kelvo(*args)
                    if status is None:
                        self.assertIn(r.returncode, (5, 6), r.stderr)
                    else:
                        self.assertEqual(r.returncode, status, r.stderr)
                    self.assertEqual(self.temporaries(), [])
                    if keep:
                        self.assertIn(b"the incomplete output is kept as out", r.stderr)
                        kept = self.read("out")
                        self.assertNotEqual(kept, b"the old file")
                        if status is not None:
                            self.assertEqual(kept, self.data[:len(kept)])
                    else:
                        self.assertEqual(self.read("out"), b"the old file")

    def test_without_an_existing_target_none_appears(self):
        self.damage("truncated volume")
        self.fails(11, "unpack", "-o", "fresh", "a.txt.kel")
        self.assertFalse(self.exists("fresh"))
        self.assertEqual(self.temporaries(), [])
        self.assertEqual(self.read("a.txt"), self.data)

    def test_test_writes_nothing(self):
        listing = self.listing()
        self.ok("test", "a.txt.kel")
        self.damage("truncated volume")
        self.fails(11, "test", "a.txt.kel")
        self.assertEqual(self.listing(), listing)


class ToolFailures(Workdir):
    """Failures of kelvo's own file operations."""

    def setUp(self):
        super().setUp()
        self.write("a.txt", sample(50000))

    def test_an_output_directory_that_does_not_exist(self):
        r = self.fails(EXIT_TOOL_FAILURE, "pack", "-o", "no/such/dir/a.kel", "a.txt")
        self.assertIn(b"cannot open the directory no/such/dir", r.stderr)
        self.ok("pack", "a.txt")
        r = self.fails(EXIT_TOOL_FAILURE, "unpack", "-o", "no/such/dir/a.txt", "a.txt.kel")
        self.assertIn(b"cannot open the directory no/such/dir", r.stderr)
        self.assertEqual(self.listing(), ["a.txt", "a.txt.kel"])

    def test_standard_output_that_cannot_be_written(self):
        self.ok("pack", "a.txt")
        archive = self.read("a.txt.kel")
        cases = [  # arguments, standard input
            (["unpack", "-c", "a.txt.kel"], None),
            (["unpack", "-"], archive),
            (["unpack", "-c", "a.txt.kel", "a.txt.kel"], None),
            (["pack", "-c", "a.txt"], None),
            (["pack"], sample(50000)),
            (["info", "a.txt.kel"], None),
            (["info", "--json", "a.txt.kel"], None),
            (["--help"], None),
            (["help", "pack"], None),
            (["--version"], None),
        ]
        for args, data in cases:
            with self.subTest(args=args), open("/dev/full", "wb") as full:
                r = subprocess.run([kelvo_cli.KELVO, *args], cwd=self.dir, stdout=full, input=data,
                                   stderr=subprocess.PIPE, env=environment(), start_new_session=True, timeout=60)
                # kelvo's own output failed, not the archive it read: status 16, and the reason.
                self.assertEqual(r.returncode, EXIT_TOOL_FAILURE, r.stderr)
                self.assertEqual(r.stderr.splitlines()[0],
                                 b"kelvo: standard output: cannot write: No space left on device")
                self.assertEqual(self.listing(), ["a.txt", "a.txt.kel"])


class Interrupted(Workdir):
    """SIGINT and SIGTERM in the middle of a run on a large input."""

    def feed(self, proc, data, until):
        """Writes `data` to proc's standard input up to `until` bytes and keeps the pipe open."""
        proc.stdin.write(data[:until])
        proc.stdin.flush()

    def test_unpack_over_an_existing_file_leaves_it_as_it_was(self):
        data = sample(8_000_000, seed=5)
        self.write("big", data)
        self.ok("pack", "-q", "big")
        archive = self.read("big.kel")
        for sig, keep in [(signal.SIGINT, False), (signal.SIGTERM, False), (signal.SIGINT, True)]:
            with self.subTest(signal=sig.name, keep_broken=keep):
                self.write("target", b"the existing target")
                args = ["unpack", "-q", "-f", "-o", "target"] + (["--keep-broken"] if keep else []) + ["-"]
                proc = subprocess.Popen([kelvo_cli.KELVO, *args], cwd=self.dir, stdin=subprocess.PIPE,
                                        stderr=subprocess.PIPE, env=environment(), start_new_session=True)
                # Half the archive; kelvo then waits for the rest, with part of the output written.
                self.feed(proc, archive, len(archive) // 2)
                self.assertTrue(wait_for(lambda: any(os.path.getsize(self.path(t)) > 0 for t in self.temporaries())))
                proc.send_signal(sig)
                proc.wait(timeout=60)  # standard input stays open until then: no end of the archive
                _, err = proc.communicate(timeout=60)
                self.assertEqual(proc.returncode, -sig, err)
                self.assertEqual(self.temporaries(), [])
                if keep:
                    kept = self.read("target")
                    self.assertGreater(len(kept), 0)
                    self.assertLess(len(kept), len(data))
                    self.assertEqual(kept, data[:len(kept)])
                    self.assertIn(b"kept as", err)
                    mask = os.umask(0)
                    os.umask(mask)
                    self.assertEqual(stat.S_IMODE(os.stat(self.path("target")).st_mode), 0o666 & ~mask)
                else:
                    self.assertEqual(self.read("target"), b"the existing target")

    def test_interrupted_pack_leaves_no_archive_and_the_old_one_intact(self):
        data = sample(3_000_000, seed=6)
        os.mkfifo(self.path("source"))
        self.write("source.kel", b"the old archive")
        for extra in [[], ["-s", "50k"]]:
            with self.subTest(options=extra):
                proc = subprocess.Popen([kelvo_cli.KELVO, "pack", "-q", "-f", *extra, "source"], cwd=self.dir,
                                        stderr=subprocess.PIPE, env=environment(), start_new_session=True)
                with open(self.path("source"), "wb") as fifo:
                    fifo.write(data[:len(data) // 2])
                    fifo.flush()
                    # The packed data of the first half lands in kelvo's temporary directory.
                    def written():
                        return any(os.path.getsize(p) > 40 for t in self.temporaries()
                                   for p in glob.glob(os.path.join(self.path(t), "*")))
                    self.assertTrue(wait_for(written))
                    proc.send_signal(signal.SIGINT)
                    _, err = proc.communicate(timeout=60)
                self.assertEqual(proc.returncode, -signal.SIGINT, err)
                self.assertEqual(self.temporaries(), [])
                self.assertEqual(self.read("source.kel"), b"the old archive")
                self.assertEqual(sorted(self.listing()), ["source", "source.kel"])


if __name__ == "__main__":
    kelvo_cli.main()

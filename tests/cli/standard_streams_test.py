"""kelvo in pipes: packing from standard input and to standard output, unpacking the same way,
and no data on standard output unless the archive is complete."""
import os
import signal
import stat
import subprocess
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kelvo_cli  # noqa: E402
from kelvo_cli import Terminal, Workdir, environment, noise, sample, wait_for  # noqa: E402

EXIT_REFUSED = 15
EXIT_USAGE = 64


def shell(command, cwd, env=None, input=None):
    """Runs a shell command line with `kelvo` meaning the command under test."""
    env = dict(env if env is not None else environment())
    env["KELVO"] = kelvo_cli.KELVO
    return subprocess.run(["bash", "-c", 'kelvo() { "$KELVO" "$@"; }; set -o pipefail; ' + command], cwd=cwd,
                          env=env, input=input, capture_output=True, start_new_session=True, timeout=300, umask=0o022)


class Pipes(Workdir):
    def setUp(self):
        super().setUp()
        self.tmp = self.path("tmp")
        os.mkdir(self.tmp)
        self.env = environment(TMPDIR=self.tmp)

    def sh(self, command, status=0, input=None):
        r = shell(command, self.dir, self.env, input)
        self.assertEqual(r.returncode, status, "%s: %s" % (command, r.stderr.decode(errors="replace")))
        return r

    def test_every_way_in_and_out_gives_the_same_archive(self):
        for size, kind in [(0, sample), (1, sample), (150000, sample), (70000, noise)]:
            with self.subTest(size=size):
                for name in self.listing():
                    if name != "tmp":
                        os.unlink(self.path(name))
                data = kind(size, seed=size)
                self.write("f", data)
                self.ok("pack", "-o", "reference.kel", "f")
                reference = self.read("reference.kel")
                ways = [  # a command line, the archive it makes
                    ("kelvo pack < f > a1.kel", "a1.kel"),        # no FILE, standard output not a terminal
                    ("kelvo pack - < f > a2.kel", "a2.kel"),
                    ("cat f | kelvo pack > a3.kel", "a3.kel"),    # a pipe, whose size is unknown
                    ("kelvo pack -c f > a4.kel", "a4.kel"),
                    ("kelvo pack -c f | cat > a5.kel", "a5.kel"),
                    ("kelvo pack -o a6.kel < f", "a6.kel"),       # standard input into a file
                    ("cat f | kelvo pack -q -o a7.kel -", "a7.kel"),
                ]
                for command, archive in ways:
                    self.sh(command)
                    self.assertEqual(self.read(archive), reference, command)
                unpacks = [
                    "kelvo unpack < a1.kel > b1",
                    "cat a1.kel | kelvo unpack > b2",
                    "kelvo unpack -c a1.kel > b3",
                    "kelvo unpack -o b4 < a1.kel",
                    "kelvo test < a1.kel",
                    "cat a1.kel | kelvo test",
                ]
                for command in unpacks:
                    self.sh(command)
                for name in ["b1", "b2", "b3", "b4"]:
                    self.assertEqual(self.read(name), data, name)
                self.assertEqual(os.listdir(self.tmp), [])

    def test_an_archive_from_standard_input_may_be_split_into_named_volumes(self):
        data = noise(30000, seed=2)
        self.write("f", data)
        self.sh("cat f | kelvo pack -s 8k -o split.kel")
        self.assertTrue(self.exists("split.003"))
        self.ok("unpack", "-o", "back", "split.kel")
        self.assertEqual(self.read("back"), data)
        # It has no file to take its mode from.
        for name in ["split.kel", "split.001"]:
            self.assertEqual(stat.S_IMODE(os.stat(self.path(name)).st_mode), 0o644)

    def test_refusals(self):
        self.write("f", sample(5000))
        self.write("g", sample(5000, seed=2))
        cases = [  # command line, status, message
            ("kelvo pack -s 4k < f > x.kel", EXIT_USAGE, b"an archive on standard output has one volume"),
            ("kelvo pack -c -s 4k f > x.kel", EXIT_USAGE, b"an archive on standard output has one volume"),
            ("kelvo pack -c f g > x.kel", EXIT_USAGE, b"several FILEs"),
            ("kelvo pack - - < f > x.kel", EXIT_USAGE, b"only once"),
            ("kelvo pack -C . < f > x.kel", EXIT_USAGE, b"standard input has no name"),
            ("kelvo unpack -C . < f", EXIT_USAGE, b"standard input has no name"),
            ("kelvo pack -f -o f.kel < f.kel", EXIT_REFUSED, b"would replace its own source"),
            ("kelvo unpack -f -o f.kel < f.kel", EXIT_REFUSED, b"would replace the archive it is unpacked from"),
            ("kelvo pack -c f.kel >> f.kel", EXIT_REFUSED, b"standard output is the source itself"),
        ]
        self.ok("pack", "f")
        before = self.read("f.kel")
        for command, status, message in cases:
            with self.subTest(command=command):
                r = self.sh(command, status)
                self.assertIn(message, r.stderr)
                self.assertEqual(self.read("f.kel"), before)
                self.assertEqual(os.listdir(self.tmp), [])
                if os.path.exists(self.path("x.kel")):
                    self.assertEqual(self.read("x.kel"), b"")  # the shell made it; kelvo wrote nothing
                    os.unlink(self.path("x.kel"))

    def test_nothing_on_standard_output_unless_the_archive_is_complete(self):
        # A source that fails to read, and interruptions in the middle of a pipe.
        r = shell('kelvo pack -c /proc/self/mem > out.kel', self.dir, self.env)
        self.assertEqual(r.returncode, 3, r.stderr)
        self.assertEqual(self.read("out.kel"), b"")
        data = sample(8_000_000, seed=9)
        for sig in [signal.SIGINT, signal.SIGTERM, signal.SIGKILL]:
            with self.subTest(signal=sig.name):
                with open(self.path("out.kel"), "wb") as out:
                    proc = subprocess.Popen([kelvo_cli.KELVO, "pack", "-q"], cwd=self.dir, stdin=subprocess.PIPE,
                                            stdout=out, stderr=subprocess.PIPE, env=self.env, start_new_session=True)
                    proc.stdin.write(data[:len(data) // 2])
                    proc.stdin.flush()
                    # The packed data of the first half is in the temporary file, which has no name.
                    fd_dir = "/proc/%d/fd" % proc.pid
                    self.assertTrue(wait_for(lambda: any(
                        "(deleted)" in os.readlink(os.path.join(fd_dir, fd)) or os.readlink(
                            os.path.join(fd_dir, fd)).startswith(self.tmp)
                        for fd in os.listdir(fd_dir) if os.path.exists(os.path.join(fd_dir, fd)))))
                    proc.send_signal(sig)
                    proc.wait(timeout=60)  # standard input stays open until then: no end of the data
                    proc.communicate(timeout=60)
                self.assertEqual(proc.returncode, -sig)
                self.assertEqual(self.read("out.kel"), b"")
                self.assertEqual(os.listdir(self.tmp), [])  # not even after SIGKILL


class TerminalEnds(Workdir):
    def test_an_archive_is_not_written_to_a_terminal_nor_read_from_one(self):
        self.write("f", sample(5000))
        with open(self.path("f"), "rb") as source:
            t = Terminal(["pack"], cwd=self.dir, stdin=source)
            self.addCleanup(t.close)
            self.assertEqual(t.finish(), EXIT_USAGE, t.transcript)
        self.assertIn(b"will not write an archive to a terminal", t.transcript)
        t = Terminal(["pack", "-o", "x.kel"], cwd=self.dir)  # standard input is the terminal
        self.addCleanup(t.close)
        self.assertEqual(t.finish(), EXIT_USAGE, t.transcript)
        self.assertIn(b"standard input is a terminal", t.transcript)
        self.assertEqual(self.listing(), ["f"])


if __name__ == "__main__":
    kelvo_cli.main()

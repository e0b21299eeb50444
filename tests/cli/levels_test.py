"""kelvo pack's compression levels and threads: every level's archive unpacks, --exact writes the
bytes of the library's C interface, -T and -j give the same archives for any number of threads,
and the options' usage errors.  (Threads under an address-space limit: limits_test.py.)"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kelvo_cli  # noqa: E402
from kelvo_cli import Workdir, environment, noise, sample  # noqa: E402

EXIT_USAGE = 64
HEADER = 40
MiB = 2 ** 20


def mixed(size, seed):
    """Text and noise in turn, so that every chunk of a large input holds both."""
    out = bytearray()
    k = 0
    while len(out) < size:
        out += sample(300_000, seed=seed + k) if k % 2 == 0 else noise(50_000, seed=seed + k)
        k += 1
    return bytes(out[:size])


class Levels(Workdir):
    def setUp(self):
        super().setUp()
        self.data = sample(600_000, seed=3)
        self.write("a", self.data)

    def archive(self, *options, source="a"):
        self.ok("pack", "-q", "-f", *options, "-o", "a.kel", source)
        return self.read("a.kel")

    def test_every_level_unpacks(self):
        sizes = {}
        for option in ["-1", "-2", "-3", "-4", "-5", "-6", "-7", "-8", "-9", "--exact"]:
            with self.subTest(option=option):
                sizes[option] = len(self.archive(option))
                self.ok("unpack", "-q", "-f", "-o", "back", "a.kel")
                self.assertEqual(self.read("back"), self.data)
        self.assertLess(sizes["-9"], sizes["-1"])

    def test_names_and_the_default(self):
        self.assertEqual(self.archive(), self.archive("-6"))
        self.assertEqual(self.archive("--fast"), self.archive("-1"))
        self.assertEqual(self.archive("--best"), self.archive("-9"))
        # The last level given counts, whatever its spelling.
        self.assertEqual(self.archive("-9", "--fast"), self.archive("-1"))
        self.assertEqual(self.archive("--exact", "-3"), self.archive("-3"))
        self.assertEqual(self.archive("-2", "--exact"), self.archive("--exact"))
        self.assertNotEqual(self.archive("--exact"), self.archive("-6"))

    def test_exact_writes_the_bytes_of_the_c_interface(self):
        # The test program that packs through SPAKUJ, built beside the command.
        tool = os.path.join(os.path.dirname(kelvo_cli.KELVO), "..", "tests", "kelvo_archive_tool")
        r = subprocess.run([tool, "pack", self.path("a"), self.path("c.kel"), "-1"], capture_output=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        # The same packed stream; the headers differ in the volume size they record (-1 there,
        # no split here) and so in their checksum.
        self.assertEqual(self.archive("--exact")[HEADER:], self.read("c.kel")[HEADER:])

    def test_any_number_of_threads_gives_the_same_archive(self):
        data = mixed(5 * MiB + 12345, seed=7)
        self.write("big", data)
        one = self.archive("-T", "1", source="big")
        for threads in ["2", "3", "0"]:
            self.assertEqual(self.archive("-T", threads, source="big"), one, threads)
        self.assertEqual(self.archive(source="big"), one)  # a large file: one thread per processor
        self.ok("unpack", "-q", "-f", "-o", "back", "a.kel")
        self.assertEqual(self.read("back"), data)
        # Several files at once on the same threads, each archive as on one thread.
        names = []
        for i in range(3):
            names.append("f%d" % i)
            self.write(names[-1], mixed(2 * MiB + 1000 * i, seed=20 + i))
        singles = []
        for n in names:
            self.ok("pack", "-q", "-T", "1", "-o", "single-" + n + ".kel", n)
            singles.append(self.read("single-" + n + ".kel"))
        self.ok("pack", "-q", "-j", "2", "-T", "3", *names)
        for n, single in zip(names, singles):
            self.assertEqual(self.read(n + ".kel"), single, n)
        # From a pipe, on four threads, as from the file.
        r = self.kelvo("pack", "-q", "-T", "4", input=data)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, one)

    def test_usage_errors(self):
        for args, text in [(["pack", "-T", "x", "a"], b"option -T needs a number of threads from 0"),
                           (["pack", "--threads=257", "a"], b"option --threads needs a number of threads"),
                           (["pack", "-T", "-1", "a"], b"option -T needs a number of threads"),
                           (["unpack", "-9", "a.kel"], b"option -9 is not used by 'unpack'"),
                           (["test", "--exact", "a.kel"], b"option --exact is not used by 'test'"),
                           (["pack", "--fast=1", "a"], b"option --fast takes no value")]:
            with self.subTest(args=args):
                r = self.fails(EXIT_USAGE, *args)
                self.assertIn(text, r.stderr)
        self.assertEqual(self.listing(), ["a"])


if __name__ == "__main__":
    kelvo_cli.main()

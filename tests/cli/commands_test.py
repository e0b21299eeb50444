"""The kelvo command end to end: every command and option, names, statuses and messages."""
import json
import os
import stat
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kelvo_cli  # noqa: E402
from kelvo_cli import Workdir, environment, noise, sample  # noqa: E402

EXIT_REFUSED = 15
EXIT_TOOL_FAILURE = 16
EXIT_USAGE = 64


def volume_names(archive, count):
    base = archive[:archive.rindex(".")]
    return [archive] + ["%s.%03d" % (base, i) for i in range(1, count)]


class RoundTrip(Workdir):
    def test_pack_then_unpack_gives_the_file_back(self):
        cases = [  # size, extra pack options, data kind
            (0, [], sample), (1, [], sample), (5000, [], sample), (300000, [], sample),
            (300000, ["-s", "20k"], sample), (50000, ["-s", "1000"], noise), (4096, ["-s", "41"], sample),
        ]
        for i, (size, options, kind) in enumerate(cases):
            with self.subTest(size=size, options=options):
                name = "f%d.txt" % i
                data = kind(size, seed=i)
                self.write(name, data)
                self.ok("pack", *options, name)
                self.assertEqual(self.read(name), data)  # the source stays
                os.rename(self.path(name), self.path(name + ".orig"))
                self.ok("unpack", name + ".kel")
                self.assertEqual(self.read(name), data)
                self.assertEqual(self.temporaries(), [])

    def test_volume_sizes_and_floppy_presets(self):
        big = noise(3_000_000, seed=7)
        small = noise(50_000, seed=8)
        cases = [(small, "1k", 1024), (small, "2000", 2000),
                 (big, "300k", 300 * 1024), (big, "1M", 1024 * 1024), (big, "fd1440", 1457664),
                 (big, "fd720", 730112), (big, "1.5M", 1572864), (big, "2MB", 2000000), (big, "1MiB", 1048576)]
        for data, option, size in cases:
            with self.subTest(size=option):
                self.write("in.bin", data)
                self.ok("pack", "-f", "-s", option, "in.bin")
                info = json.loads(self.ok("info", "--json", "in.bin.kel").stdout)[0]
                self.assertEqual(info["volume_size"], size)
                volumes = info["volumes"]
                self.assertEqual(len(volumes), (info["packed_size"] + 40) // size + 1)
                for v in volumes[:-1]:
                    self.assertEqual(os.path.getsize(self.path(v["path"])), size)
                self.assertLessEqual(os.path.getsize(self.path(volumes[-1]["path"])), size)
                self.ok("unpack", "-f", "-o", "back.bin", "in.bin.kel")
                self.assertEqual(self.read("back.bin"), data)
                for v in volumes[1:]:
                    os.unlink(self.path(v["path"]))

    def test_more_than_a_thousand_volumes_are_refused_and_nothing_is_left(self):
        self.write("n.bin", noise(100000))
        r = self.fails(2, "pack", "-s", "50", "n.bin")
        self.assertIn(b"more than 1000 volume files", r.stderr)
        self.assertEqual(self.listing(), ["n.bin"])

    def test_without_a_size_the_archive_is_not_split(self):
        self.write("a.txt", noise(200000))
        self.ok("pack", "a.txt")
        info = json.loads(self.ok("info", "--json", "a.txt.kel").stdout)[0]
        # The largest size the header holds, rather than the library's -1, which splits at
        # 2,000,000,000 bytes but then reads only volume 0.
        self.assertEqual(info["volume_size"], 4294967294)
        self.assertEqual(len(info["volumes"]), 1)

    def test_output_names(self):
        self.write("a.txt", sample(1000))
        os.mkdir(self.path("sub.d"))
        self.ok("pack", "-o", "sub.d/x.arc", "a.txt")
        self.assertTrue(self.exists("sub.d/x.arc"))
        self.ok("unpack", "--output", "copy", "sub.d/x.arc")
        self.assertEqual(self.read("copy"), sample(1000))
        # An archive name without .kel needs -o.
        r = self.fails(EXIT_USAGE, "unpack", "sub.d/x.arc")
        self.assertIn(b"-o", r.stderr)

    def test_jobs_pack_several_files_each_into_its_own_archive(self):
        files = {"f%d.txt" % i: sample(20000 + 3000 * i, seed=i) for i in range(9)}
        for name, data in files.items():
            self.write(name, data)
        for jobs in ["1", "4", None]:
            with self.subTest(jobs=jobs):
                options = ["-j", jobs] if jobs else []
                self.ok("pack", "-f", "-s", "8k", *options, *files)
                for name, data in files.items():
                    self.ok("unpack", "-f", "-o", "back", name + ".kel")
                    self.assertEqual(self.read("back"), data, name)
        self.assertEqual(self.temporaries(), [])

    def test_with_several_files_every_one_is_tried_and_the_first_failure_decides(self):
        self.write("a.txt", sample(5000, 1))
        self.write("c.txt", sample(5000, 3))
        self.write("d.txt", sample(5000, 4))
        self.write("d.txt.kel", b"an archive that is already there")
        r = self.fails(1, "pack", "-j", "3", "a.txt", "missing.txt", "c.txt", "d.txt")
        self.assertIn(b"missing.txt", r.stderr)
        self.assertIn(b"d.txt.kel: already exists", r.stderr)
        self.assertTrue(self.exists("a.txt.kel") and self.exists("c.txt.kel"))
        self.assertFalse(self.exists("missing.txt.kel"))
        self.assertEqual(self.read("d.txt.kel"), b"an archive that is already there")
        # The same, with the refusal first.
        r = self.fails(EXIT_REFUSED, "pack", "d.txt", "missing.txt")

    def test_stdout_and_standard_input(self):
        one, two = sample(30000, 1), sample(20000, 2)
        self.write("one", one)
        self.write("two", two)
        self.ok("pack", "one", "two")
        self.assertEqual(self.ok("unpack", "-c", "one.kel").stdout, one)
        self.assertEqual(self.ok("unpack", "-c", "one.kel", "two.kel").stdout, one + two)
        archive = self.read("one.kel")
        self.assertEqual(self.ok("unpack", "-", input=archive).stdout, one)
        self.ok("unpack", "-", "-o", "from-stdin", input=archive)
        self.assertEqual(self.read("from-stdin"), one)
        self.assertEqual(self.ok("test", "-", input=archive).returncode, 0)
        # An archive of several volumes cannot come from standard input.
        self.ok("pack", "-s", "4k", "-o", "split.kel", "one")
        r = self.fails(13, "unpack", "-c", "-", input=self.read("split.kel"))
        self.assertEqual(r.stderr, b"kelvo: -: the archive has further volumes, which cannot be found when volume 0 "
                                   b"comes from standard input; unpack it by its file name\n")
        self.fails(EXIT_USAGE, "unpack", "-", "-", input=archive)

    def test_metadata_follows_the_source_and_volume_zero(self):
        self.write("a.txt", sample(30000))
        os.chmod(self.path("a.txt"), 0o640)
        os.utime(self.path("a.txt"), ns=(1_000_000_000_000_000_000, 978_307_200_123_456_789))
        self.ok("pack", "-s", "4k", "a.txt")
        for name in volume_names("a.txt.kel", 2):
            st = os.stat(self.path(name))
            self.assertEqual(stat.S_IMODE(st.st_mode), 0o640, name)
            self.assertEqual(st.st_mtime_ns, 978_307_200_123_456_789, name)
        os.chmod(self.path("a.txt.kel"), 0o604)
        os.utime(self.path("a.txt.kel"), ns=(1_000_000_000_000_000_000, 1_234_567_890_000_000_000))
        self.ok("unpack", "-o", "b.txt", "a.txt.kel")
        st = os.stat(self.path("b.txt"))
        self.assertEqual(stat.S_IMODE(st.st_mode), 0o604)
        self.assertEqual(st.st_mtime_ns, 1_234_567_890_000_000_000)

    def test_outputs_without_a_file_to_follow_get_the_umasks_mode(self):
        self.write("a.txt", sample(30000))
        self.ok("pack", "a.txt")
        os.chmod(self.path("a.txt.kel"), 0o600)
        for umask, mode in [(0o022, 0o644), (0o027, 0o640), (0o002, 0o664)]:
            with self.subTest(umask=oct(umask)):
                # Data from standard input has no volume 0 to follow.
                self.ok("unpack", "-f", "-o", "from-stdin", "-", input=self.read("a.txt.kel"), umask=umask)
                self.assertEqual(stat.S_IMODE(os.stat(self.path("from-stdin")).st_mode), mode)
                # Nor has the incomplete output kept with --keep-broken.
                self.write("short.kel", self.read("a.txt.kel")[:2000])
                self.fails(11, "unpack", "-f", "--keep-broken", "-o", "kept", "short.kel", umask=umask)
                self.assertEqual(stat.S_IMODE(os.stat(self.path("kept")).st_mode), mode)


class Passwords(Workdir):
    def setUp(self):
        super().setUp()
        self.data = sample(40000)
        self.write("a.txt", self.data)

    def test_environment_and_password_file(self):
        self.ok("pack", "a.txt", env=environment(KELVO_PASSWORD="Tajne1"))
        info = json.loads(self.ok("info", "--json", "a.txt.kel").stdout)[0]
        self.assertTrue(info["password"])
        r = self.fails(12, "unpack", "-o", "x", "a.txt.kel")
        self.assertIn(b"wrong or missing password", r.stderr)
        self.assertIn(b"give it with -p, --password-file or KELVO_PASSWORD", r.stderr)
        self.assertFalse(self.exists("x"))
        self.fails(12, "unpack", "-o", "x", "a.txt.kel", env=environment(KELVO_PASSWORD="tajne1"))
        self.write("pw", b"Tajne1\nsecond line\n")
        self.ok("unpack", "-o", "x", "--password-file", "pw", "a.txt.kel")
        self.assertEqual(self.read("x"), self.data)
        self.ok("test", "a.txt.kel", env=environment(KELVO_PASSWORD="Tajne1"))
        self.fails(12, "test", "a.txt.kel")
        # The file's line wins over the environment.
        self.ok("unpack", "-f", "-o", "x", "--password-file", "pw", "a.txt.kel", env=environment(KELVO_PASSWORD="no"))

    def test_where_the_password_came_from_and_a_needless_one(self):
        self.ok("pack", "a.txt")  # no password
        from_env = environment(KELVO_PASSWORD="Tajne1")
        self.write("pw", b"Tajne1\n")
        cases = [  # arguments, environment, the lines on standard error
            (["test", "-v", "a.txt.kel"], from_env,
             [b"kelvo: the password comes from the environment variable KELVO_PASSWORD",
              b"kelvo: a.txt.kel: warning: the archive has no password; the one in KELVO_PASSWORD is not used"]),
            (["test", "a.txt.kel"], from_env,
             [b"kelvo: a.txt.kel: warning: the archive has no password; the one in KELVO_PASSWORD is not used"]),
            (["test", "--password-file", "pw", "a.txt.kel"], environment(),
             [b"kelvo: a.txt.kel: warning: the archive has no password; the one given is not used"]),
            (["test", "-q", "a.txt.kel"], from_env, []),
            (["test", "a.txt.kel"], environment(), []),
            (["pack", "-v", "-f", "-o", "b.kel", "a.txt"], from_env,
             [b"kelvo: the password comes from the environment variable KELVO_PASSWORD"]),
            (["pack", "-v", "-f", "-o", "b.kel", "--password-file", "pw", "a.txt"], from_env, []),
        ]
        for args, env, lines in cases:
            with self.subTest(args=args):
                r = self.ok(*args, env=env)
                got = [line for line in r.stderr.splitlines() if b": OK (" not in line and b" -> " not in line]
                self.assertEqual(got, lines)

    def test_refused_and_unreadable_passwords(self):
        cases = [  # password file content, status
            (b"sixteen-bytes-pw\n", EXIT_USAGE),
            (b"bad\x1dcontrol\n", EXIT_USAGE),
        ]
        for content, status in cases:
            with self.subTest(content=content):
                self.write("pw", content)
                r = self.fails(status, "pack", "--password-file", "pw", "a.txt")
                self.assertFalse(self.exists("a.txt.kel"))
                self.assertEqual(self.temporaries(), [])
        r = self.fails(EXIT_TOOL_FAILURE, "pack", "--password-file", "no-such-file", "a.txt")
        self.assertIn(b"no-such-file", r.stderr)
        self.assertFalse(self.exists("a.txt.kel"))
        # -p without a terminal.
        r = self.fails(EXIT_TOOL_FAILURE, "pack", "-p", "a.txt")
        self.assertIn(b"terminal", r.stderr)
        self.assertFalse(self.exists("a.txt.kel"))

    def test_a_password_of_fifteen_bytes_is_kept_whole(self):
        self.write("pw", b"fifteen-bytes!!")
        self.ok("pack", "--password-file", "pw", "a.txt")
        self.write("pw2", b"fifteen-bytes!")
        self.fails(12, "unpack", "--password-file", "pw2", "-o", "x", "a.txt.kel")
        self.ok("unpack", "--password-file", "pw", "-o", "x", "a.txt.kel")


class Messages(Workdir):
    def test_help_and_version(self):
        r = self.ok("--help")
        for text in [rb"pack \[FILE\]", rb"unpack \[ARCHIVE\]", rb"info ARCHIVE", rb"test \[ARCHIVE\]", rb"not\s+encryption",
                     rb"NOT encrypted", rb"Exit status", rb"12 +wrong or missing password", rb"15 +refused",
                     rb"16 +a file or terminal operation", rb"64 +usage error"]:
            self.assertRegex(r.stdout, text)
        # Wrapped to the width of a terminal.
        self.assertLessEqual(max(len(line) for line in r.stdout.decode().splitlines()), 79)
        for command in ["pack", "unpack", "info", "test"]:
            with self.subTest(command=command):
                by_help = self.ok("help", command).stdout
                self.assertIn(b"Usage: kelvo " + command.encode(), by_help)
                self.assertEqual(self.ok(command, "--help").stdout, by_help)
                self.assertIn(b"Exit status", by_help)
        self.assertRegex(self.ok("help", "pack").stdout, rb"fd1440 +1457664 bytes")
        self.assertRegex(self.ok("--version").stdout, rb"^kelvo \d+\.\d+\.\d+\n$")
        self.fails(EXIT_USAGE, "help", "frobnicate")

    def test_usage_errors(self):
        cases = [[], ["frobnicate"], ["info"], ["pack", "-s", "40", "x"], ["pack", "-s", "10q", "x"],
                 ["pack", "--bogus", "x"], ["unpack", "-s", "1k", "x.kel"], ["pack", "-j", "0", "x"],
                 ["pack", "-o", "a.kel", "x", "y"], ["unpack", "-c", "-o", "t", "x.kel"], ["info", "-"],
                 ["pack", "-p", "--password-file", "f", "x"]]
        for args in cases:
            with self.subTest(args=args):
                r = self.fails(EXIT_USAGE, *args)
                self.assertIn(b"Try 'kelvo --help'", r.stderr)
                self.assertEqual(self.listing(), [])

    def test_quiet_and_verbose(self):
        self.write("a.txt", sample(100000))
        r = self.ok("pack", "-q", "-s", "20k", "a.txt")
        self.assertEqual(r.stderr, b"")
        r = self.ok("unpack", "-q", "-o", "b", "a.txt.kel")
        self.assertEqual(r.stderr, b"")
        r = self.ok("pack", "-v", "-f", "-s", "20k", "a.txt")
        self.assertRegex(r.stderr, rb"a\.txt -> a\.txt\.kel: 97\.7 KiB packed into .* \(\d+\.\d%\), \d+ volumes")
        r = self.ok("unpack", "-v", "-f", "-o", "b", "a.txt.kel")
        self.assertRegex(r.stderr, rb"a\.txt\.kel -> b: \d+ volumes")
        # Standard error is no terminal here: no progress bar, so nothing without -v.
        r = self.ok("unpack", "-f", "-o", "b", "a.txt.kel")
        self.assertEqual(r.stderr, b"")

    def test_failures_name_the_file_the_volume_and_say_it_twice(self):
        self.write("a.txt", sample(100000))
        self.ok("pack", "-s", "10k", "a.txt")
        with open(self.path("a.txt.002"), "r+b") as f:
            f.truncate(100)
        r = self.fails(11, "unpack", "-o", "b", "a.txt.kel")
        self.assertRegex(r.stderr.decode(),
                         r"^kelvo: a\.txt\.kel: volume 2 \(a\.txt\.002\) is truncated: [\d,]+ bytes expected, 100 found\n$")
        r = self.fails(1, "pack", "nothing-here")
        self.assertIn(b"kelvo: nothing-here: cannot open the source file: No such file or directory", r.stderr)
        self.write("junk.kel", b"x" * 100)
        r = self.fails(8, "unpack", "junk.kel")
        self.assertEqual(r.stderr.decode(), "kelvo: junk.kel: not a kelvo archive\n")


if __name__ == "__main__":
    kelvo_cli.main()

"""kelvo tried as an attacker would: another user racing it in a directory both can write,
outputs that are the command's own inputs by another way in, FIFOs and devices where volumes
should be, names that would drive the terminal, and names as long as the file system allows."""
import json
import os
import stat
import subprocess
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kelvo_cli  # noqa: E402
from kelvo_cli import Terminal, Workdir, environment, noise, sample  # noqa: E402

EXIT_REFUSED = 15


class Attacker:
    """A thread that replaces every temporary name of kelvo's it sees by a symbolic link to a
    file of the victim's, as another user could in a directory both may write."""

    def __init__(self, directory, target):
        self.directory = directory
        self.target = target
        self.stop = False
        self.swaps = 0
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.stop:
            try:
                names = os.listdir(self.directory)
            except OSError:
                continue
            for n in names:
                if ".kelvo-" not in n:
                    continue
                p = os.path.join(self.directory, n)
                if os.path.islink(p):
                    continue
                try:
                    aside = p + "-aside"
                    os.rename(p, aside)
                    os.symlink(self.target, p)
                    self.swaps += 1
                except OSError:
                    pass

    def finish(self):
        self.stop = True
        self.thread.join()


class Races(Workdir):
    def setUp(self):
        super().setUp()
        os.mkdir(self.path("shared"))  # writable by the attacker too
        os.mkdir(self.path("victim"))
        self.victim = self.path("victim/precious")
        with open(self.victim, "wb") as f:
            f.write(b"the victim's file")
        os.chmod(self.victim, 0o600)
        self.data = sample(200_000, seed=4)

    def victim_intact(self):
        self.assertTrue(os.path.exists(self.victim), "the victim's file was moved away")
        with open(self.victim, "rb") as f:
            self.assertEqual(f.read(), b"the victim's file")
        self.assertEqual(stat.S_IMODE(os.stat(self.victim).st_mode), 0o600)

    def test_unpack_never_writes_through_a_swapped_temporary(self):
        self.write("shared/a", self.data)
        self.ok("pack", "-q", "shared/a")
        os.chmod(self.path("shared/a.kel"), 0o644)
        attacker = Attacker(self.path("shared"), self.victim)
        try:
            # What ends up at the output's name is the attacker's to decide in a directory they
            # may write (they could replace it afterwards as well); what matters is that nothing
            # of the victim's is written, emptied or given other permissions through it.
            for round in range(60):
                self.kelvo("unpack", "-q", "-f", "-o", "shared/out", "shared/a.kel")
        finally:
            attacker.finish()
        self.assertGreater(attacker.swaps, 0)
        self.victim_intact()

    def test_pack_never_writes_through_a_swapped_temporary_directory(self):
        self.write("shared/a", self.data)
        # The victim has a file of the archive's name where the swapped directory would lead.
        os.unlink(self.victim)
        self.victim = self.path("victim/a.kel")
        with open(self.victim, "wb") as f:
            f.write(b"the victim's file")
        os.chmod(self.victim, 0o600)
        attacker = Attacker(self.path("shared"), self.path("victim"))
        try:
            for round in range(60):
                r = self.kelvo("pack", "-q", "-f", "shared/a")
                if r.returncode == 0:
                    self.ok("test", "-q", "shared/a.kel")
        finally:
            attacker.finish()
        self.assertGreater(attacker.swaps, 0)
        self.victim_intact()


class OwnInputs(Workdir):
    def setUp(self):
        super().setUp()
        self.data = sample(60_000)
        self.write("a", self.data)
        self.ok("pack", "-q", "a")
        self.archive = self.read("a.kel")

    def test_an_archive_on_standard_input_is_not_unpacked_over_itself(self):
        os.link(self.path("a.kel"), self.path("linked"))
        for target in ("a.kel", "linked"):
            with self.subTest(target=target):
                with open(self.path("a.kel"), "rb") as stdin:
                    r = subprocess.run([kelvo_cli.KELVO, "unpack", "-f", "-o", target, "-"], cwd=self.dir, stdin=stdin,
                                       capture_output=True, env=environment(), start_new_session=True, timeout=60)
                self.assertEqual(r.returncode, EXIT_REFUSED, r.stderr)
                self.assertIn(b"would replace the archive it is unpacked from", r.stderr)
                self.assertEqual(self.read("a.kel"), self.archive)
                self.assertEqual(self.temporaries(), [])


class SymbolicLinks(Workdir):
    """A symbolic link at an output's name is refused without -f and replaced with it, never
    followed: the file it points to stays as it was."""

    def test_links_at_the_names_of_outputs(self):
        self.write("a", noise(60_000))  # six volumes of 10k
        self.write("victim", b"the victim's file")
        cases = [  # the name the link takes, the command
            ("a.kel", ["pack", "-s", "10k", "a"]),
            ("a.002", ["pack", "-s", "10k", "a"]),
            ("out", ["unpack", "-o", "out", "b.kel"]),
        ]
        for name, args in cases:
            with self.subTest(link=name, command=args[0]):
                for n in self.listing():
                    if n.startswith("a.") or n == "out" or n.startswith("b."):
                        os.unlink(self.path(n))
                if args[0] == "unpack":
                    self.ok("pack", "-q", "-o", "b.kel", "a")
                os.symlink("victim", self.path(name))
                r = self.kelvo(*args)
                self.assertEqual(r.returncode, EXIT_REFUSED, r.stderr)
                self.assertTrue(os.path.islink(self.path(name)))
                self.ok(*args[:1], "-f", *args[1:])
                self.assertFalse(os.path.islink(self.path(name)))
                self.assertEqual(self.read("victim"), b"the victim's file")
                if args[0] == "unpack":
                    self.assertEqual(self.read("out"), self.read("a"))
                else:
                    self.ok("test", "-q", "a.kel")
                self.assertEqual(self.temporaries(), [])


class NotRegularFiles(Workdir):
    """A FIFO or a device where a volume should be is no volume: nothing waits on it."""

    def setUp(self):
        super().setUp()
        self.write("a", noise(120_000))
        self.ok("pack", "-q", "-s", "20k", "a")
        os.rename(self.path("a.002"), self.path("away"))

    def test_a_fifo_or_a_device_as_a_further_volume_is_a_missing_volume(self):
        for kind in ("fifo", "device"):
            with self.subTest(kind=kind):
                if kind == "fifo":
                    os.mkfifo(self.path("a.002"))
                else:
                    os.symlink("/dev/zero", self.path("a.002"))
                info = json.loads(self.ok("info", "--json", "a.kel", timeout=30).stdout)[0]
                self.assertFalse(info["volumes"][2]["present"])
                self.assertFalse(info["complete"])
                r = self.kelvo("test", "a.kel", timeout=30)
                self.assertEqual(r.returncode, 13, r.stderr)  # no terminal to ask for it on
                r = self.kelvo("unpack", "-o", "out", "a.kel", timeout=30)
                self.assertEqual(r.returncode, 13, r.stderr)
                self.assertFalse(self.exists("out"))
                self.assertEqual(self.temporaries(), [])
                os.unlink(self.path("a.002"))

    def test_a_fifo_as_the_archive_is_refused_and_standard_input_still_serves(self):
        os.mkfifo(self.path("pipe.kel"))
        for command in (["unpack", "pipe.kel"], ["test", "pipe.kel"], ["info", "pipe.kel"]):
            with self.subTest(command=command):
                r = self.kelvo(*command, timeout=30)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertFalse(self.exists("pipe"))
        self.ok("pack", "-q", "-f", "a")
        with open(self.path("a.kel"), "rb") as stdin:
            r = subprocess.run([kelvo_cli.KELVO, "unpack", "-o", "from-stdin", "-"], cwd=self.dir, stdin=stdin,
                               capture_output=True, env=environment(), start_new_session=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.read("from-stdin"), self.read("a"))


class HostileNames(Workdir):
    """A name that holds escape sequences and control characters is printed escaped."""

    NAME = b"evil\x1b]0;owned\x07\x1b[2J\nkelvo: forged line\x9b31m.txt"
    ESCAPED = b"evil\\033]0;owned\\a\\033[2J\\nkelvo: forged line\\23331m.txt"

    def setUp(self):
        super().setUp()
        self.name = self.NAME
        with open(os.path.join(os.fsencode(self.dir), self.name), "wb") as f:
            f.write(noise(50_000))

    def kelvo_b(self, *args, **kw):
        return self.kelvo(*[os.fsdecode(a) if isinstance(a, bytes) else a for a in args], **kw)

    def assert_escaped(self, output):
        self.assertNotIn(b"\x1b", output)
        self.assertNotIn(b"\x07", output)
        self.assertNotIn(b"\x9b", output)
        self.assertNotIn(b"\nkelvo: forged line", output)
        self.assertIn(self.ESCAPED, output)

    def test_messages_and_info_escape_the_name(self):
        archive = self.name + b".kel"
        r = self.kelvo_b("pack", "-v", "-s", "10k", self.name)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assert_escaped(r.stderr)
        r = self.kelvo_b("pack", "-s", "10k", self.name)  # exists already
        self.assertEqual(r.returncode, EXIT_REFUSED)
        self.assert_escaped(r.stderr)
        r = self.kelvo_b("info", archive)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assert_escaped(r.stdout)
        os.unlink(os.path.join(os.fsencode(self.dir), self.name + b".001"))
        r = self.kelvo_b("test", archive)
        self.assertEqual(r.returncode, 13)
        self.assert_escaped(r.stderr)

    def test_the_disk_prompt_escapes_the_name(self):
        archive = self.name + b".kel"
        self.assertEqual(self.kelvo_b("pack", "-q", "-s", "10k", self.name).returncode, 0)
        os.unlink(os.path.join(os.fsencode(self.dir), self.name + b".002"))
        t = Terminal(["unpack", "-o", "out", os.fsdecode(archive)], cwd=self.dir)
        self.addCleanup(t.close)
        t.expect(rb"\[R/c\]: ")
        t.send(b"c\n")
        t.finish()
        # The terminal's own bell before the prompt is kelvo's; nothing of the name is raw.
        self.assertNotIn(b"\x1b]0;owned", t.transcript)
        self.assertNotIn(b"\x1b[2J", t.transcript)
        self.assertNotIn(b"\nkelvo: forged line", t.transcript)
        self.assertIn(self.ESCAPED, t.transcript)


class LongNames(Workdir):
    """Names up to the file system's limit of 255 bytes pack and unpack under their own names:
    no temporary name is longer than the final one could be."""

    def test_every_length_up_to_the_limit(self):
        for archive_length in (242, 246, 250, 251, 255):
            with self.subTest(length=archive_length):
                source = "n" * (archive_length - 4)
                self.write(source, sample(20_000, seed=archive_length))
                self.ok("pack", "-q", "-s", "5k", source)
                os.rename(self.path(source), self.path("original"))
                self.ok("unpack", "-q", source + ".kel")
                self.assertEqual(self.read(source), self.read("original"))
                self.ok("unpack", "-q", "-f", source + ".kel")
                self.assertEqual(self.temporaries(), [])
                for n in self.listing():
                    os.unlink(self.path(n))


class Bombs(Workdir):
    """A valid header that asks for far more plain data than its packed stream holds."""

    def test_the_forty_byte_bomb_ends_at_once_as_damaged(self):
        tool = os.environ.get("KELVO_MAKE_HEADER")
        self.assertTrue(tool, "KELVO_MAKE_HEADER names the header tool")
        self.write("bomb.kel", subprocess.run([tool, str(2 ** 32 - 1), "0", "-1"], check=True,
                                              capture_output=True).stdout)
        for args in (["test", "bomb.kel"], ["unpack", "bomb.kel"], ["unpack", "-c", "bomb.kel"]):
            with self.subTest(command=args):
                r = self.kelvo(*args, timeout=30)
                self.assertEqual(r.returncode, 6, r.stderr)
                self.assertEqual(r.stdout, b"")
                self.assertEqual(self.listing(), ["bomb.kel"])


class LargeArchives(Workdir):
    """Archives of more than 2 GB, known from their headers alone (the volumes need not exist)."""

    def header(self, plain, packed, volume_size):
        tool = os.environ.get("KELVO_MAKE_HEADER")
        self.assertTrue(tool, "KELVO_MAKE_HEADER names the header tool")
        return subprocess.run([tool, str(plain), str(packed), str(volume_size)], check=True,
                              capture_output=True).stdout

    def test_every_volume_counts_and_none_is_overwritten(self):
        # Packed with the library's default size: volumes of 2,000,000,000 bytes.
        self.write("big.kel", self.header(3_000_000_000, 2_100_000_000, -1))
        info = json.loads(self.ok("info", "--json", "big.kel").stdout)[0]
        self.assertEqual([v["path"] for v in info["volumes"]], ["big.kel", "big.001"])
        self.assertEqual(info["volumes"][1]["expected_size"], 100_000_040)
        self.write("big.001", b"the second volume")
        r = self.kelvo("unpack", "-f", "-o", "big.001", "big.kel")
        self.assertEqual(r.returncode, EXIT_REFUSED, r.stderr)
        self.assertEqual(self.read("big.001"), b"the second volume")


if __name__ == "__main__":
    kelvo_cli.main()

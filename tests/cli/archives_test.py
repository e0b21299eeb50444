"""kelvo info and kelvo test on good, damaged and incomplete archives."""
import base64
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kelvo_cli  # noqa: E402
from kelvo_cli import Workdir, environment, noise, sample  # noqa: E402


class Archives(Workdir):
    def setUp(self):
        super().setUp()
        self.data = sample(120000)
        self.write("a.txt", self.data)
        self.ok("pack", "-s", "8k", "a.txt", env=environment(KELVO_PASSWORD="pw"))
        self.info = json.loads(self.ok("info", "--json", "a.txt.kel").stdout)[0]
        self.count = len(self.info["volumes"])
        self.assertGreaterEqual(self.count, 3)

    def volume(self, i):
        return "a.txt.kel" if i == 0 else "a.txt.%03d" % i

    def test_info_on_a_good_archive(self):
        i = self.info
        self.assertEqual(i["archive"], "a.txt.kel")
        self.assertEqual(i["plain_size"], len(self.data))
        self.assertEqual(i["volume_size"], 8192)
        self.assertEqual(i["volume_count"], self.count)
        self.assertTrue(i["password"])
        self.assertTrue(i["complete"])
        self.assertRegex(i["crc"], "^[0-9a-f]{8}$")
        self.assertAlmostEqual(i["ratio"], (i["packed_size"] + 40) / len(self.data), places=4)
        total = sum(os.path.getsize(self.path(self.volume(k))) for k in range(self.count))
        self.assertEqual(total, i["packed_size"] + 40)
        for k, v in enumerate(i["volumes"]):
            self.assertEqual(v["index"], k)
            self.assertEqual(v["path"], self.volume(k))
            self.assertTrue(v["present"])
            self.assertEqual(v["size"], os.path.getsize(self.path(v["path"])))
            self.assertEqual(v["size"], v["expected_size"])
        text = self.ok("info", "a.txt.kel").stdout.decode()
        archive_bytes = i["packed_size"] + 40
        lines = text.splitlines()
        self.assertEqual(lines[0], "a.txt.kel")
        # The fields in an aligned table: digits grouped, binary units, the ratio in percent.
        self.assertEqual(lines[1:8], [
            "  Plain size    120,000 bytes (117.2 KiB)",
            "  Archive size  {:,} bytes ({:.1f} KiB) in {} volumes".format(archive_bytes, archive_bytes / 1024,
                                                                          self.count),
            "  Ratio         {:.1f}% of the plain size".format(100 * archive_bytes / len(self.data)),
            "  Volume size   8,192 bytes (8.0 KiB)",
            "  Password      yes (an access check; the data is not encrypted)",
            "  CRC           " + i["crc"],
            "  Status        complete",
        ])
        # A line per volume, the numbers aligned to the right.
        self.assertEqual(lines[8], "")
        self.assertEqual(lines[9].split(), ["Volume", "File", "Bytes", "State"])
        self.assertEqual(len(lines), 10 + self.count)
        for k in range(self.count):
            size = os.path.getsize(self.path(self.volume(k)))
            self.assertEqual(lines[10 + k].split(), [str(k), self.volume(k), "{:,}".format(size), "present"])
        state = lines[9].index("State")
        self.assertEqual({line.index("present") for line in lines[10:]}, {state})

    def test_test_on_a_good_archive(self):
        r = self.ok("test", "a.txt.kel", env=environment(KELVO_PASSWORD="pw"))
        self.assertRegex(r.stderr, rb"a\.txt\.kel: OK \(%d volumes" % self.count)
        self.assertEqual(self.ok("test", "-q", "a.txt.kel", env=environment(KELVO_PASSWORD="pw")).stderr, b"")

    def test_incomplete_archives(self):
        missing = self.volume(1)
        short = self.volume(2)
        os.rename(self.path(missing), self.path("elsewhere"))
        with open(self.path(short), "r+b") as f:
            f.truncate(1000)
        i = json.loads(self.ok("info", "--json", "a.txt.kel").stdout)[0]
        self.assertFalse(i["complete"])
        self.assertFalse(i["volumes"][1]["present"])
        self.assertEqual(i["volumes"][2]["size"], 1000)
        self.assertEqual(i["volumes"][2]["expected_size"], 8192)
        last = i["volumes"][3]["expected_size"]
        with open(self.path(self.volume(3)), "ab") as f:
            f.write(b"more")
        text = self.ok("info", "a.txt.kel").stdout.decode()
        self.assertRegex(text, r"\n +1  a\.txt\.001 +-  missing \(8,192 bytes expected\)\n")
        self.assertRegex(text, r"\n +2  a\.txt\.002 +1,000  too short \(8,192 bytes expected\)\n")
        self.assertRegex(text, r"\n +3  a\.txt\.003 +%s  too long \(%s bytes expected\)\n"
                         % ("{:,}".format(last + 4), "{:,}".format(last)))
        self.assertIn("  Status        incomplete: 1 volume file missing, 2 volume files of the wrong size\n", text)
        with open(self.path(self.volume(3)), "r+b") as f:
            f.truncate(last)
        # Without a terminal the missing volume ends the test at once, saying where it looked.
        r = self.fails(13, "test", "a.txt.kel", env=environment(KELVO_PASSWORD="pw"))
        where = os.path.join(os.path.realpath(self.dir), missing)
        self.assertEqual(r.stderr.decode(), "kelvo: a.txt.kel: volume 1 (%s) is missing (looked for at %s), and there is "
                         "no terminal to ask for it\n" % (missing, where))
        os.rename(self.path("elsewhere"), self.path(missing))
        self.fails(11, "test", "a.txt.kel", env=environment(KELVO_PASSWORD="pw"))

    def test_truncated_archives_say_so_with_the_bytes_expected_and_found(self):
        self.write("n.bin", noise(100000, seed=3))
        self.ok("pack", "n.bin")
        self.ok("pack", "-s", "30000", "-o", "split.kel", "n.bin")
        whole = self.read("n.bin.kel")
        size = len(whole)
        self.write("cut10.kel", whole[:10])
        self.write("cut1000.kel", whole[:1000])
        for i, name in enumerate(["split.kel", "split.001", "split.002", "split.003"]):
            data = self.read(name)
            self.write("cut" + name, data[:20000] if i == 1 else data)
        header = b"the archive is truncated: its header needs 40 bytes"
        cases = [  # arguments, standard input (None, a file or a pipe), status, message after "kelvo: "
            (["test", "cut10.kel"], None, 3, b"cut10.kel: " + header + b", 10 found"),
            (["info", "cut10.kel"], None, 3, b"cut10.kel: " + header + b", 10 found"),
            (["unpack", "-o", "x", "cut10.kel"], None, 3, b"cut10.kel: " + header + b", 10 found"),
            (["test", "-"], "cut10.kel", 3, b"-: " + header + b", 10 found"),
            (["test", "-"], whole[:10], 3, b"-: " + header),
            (["test", "cut1000.kel"], None, 11,
             b"cut1000.kel: the archive is truncated: %s bytes expected, 1,000 found" % "{:,}".format(size).encode()),
            (["unpack", "-c", "-"], "cut1000.kel", 11,
             b"-: the archive is truncated: %s bytes expected, 1,000 found" % "{:,}".format(size).encode()),
            (["unpack", "-c", "-"], whole[:1000], 11,
             b"-: the archive is truncated: %s bytes expected, fewer found" % "{:,}".format(size).encode()),
            (["test", "cutsplit.kel"], None, 11,
             b"cutsplit.kel: volume 1 (cutsplit.001) is truncated: 30,000 bytes expected, 20,000 found"),
        ]
        for args, stdin, status, message in cases:
            with self.subTest(args=args, stdin=stdin if not isinstance(stdin, bytes) else "pipe"):
                listing = self.listing()
                if isinstance(stdin, str):
                    with open(self.path(stdin), "rb") as f:
                        r = subprocess.run([kelvo_cli.KELVO, *args], cwd=self.dir, stdin=f, capture_output=True,
                                           env=environment(), start_new_session=True, timeout=60)
                else:
                    r = self.kelvo(*args, input=stdin)
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertEqual(r.stderr, b"kelvo: " + message + b"\n")
                self.assertEqual(self.listing(), listing)

    def test_damaged_archives(self):
        good = self.read("a.txt.kel")
        cases = [  # name, bytes of volume 0, status
            ("magic", b"X" + good[1:], 8),
            ("checksum", good[:5] + bytes([good[5] ^ 1]) + good[6:], 7),
            ("short header", good[:39], 3),
            ("empty", b"", 3),
        ]
        for name, content, status in cases:
            with self.subTest(damage=name):
                self.write("d.kel", content)
                r = self.fails(status, "info", "d.kel")
                self.assertIn(b"kelvo: d.kel: ", r.stderr)
                out = json.loads(self.fails(status, "info", "--json", "d.kel").stdout)[0]
                self.assertEqual(out["error"]["code"], -status)
                self.fails(status, "test", "d.kel")
                self.fails(status, "unpack", "-o", "d.out", "d.kel")
                self.assertFalse(self.exists("d.out"))
        self.fails(1, "info", "no-such.kel")
        # Damage inside the packed data: the CRC check or the code tables catch it.
        with open(self.path(self.volume(1)), "r+b") as f:
            f.seek(3000)
            b = f.read(1)
            f.seek(3000)
            f.write(bytes([b[0] ^ 0x41]))
        r = self.kelvo("test", "a.txt.kel", env=environment(KELVO_PASSWORD="pw"))
        self.assertIn(r.returncode, (5, 6), r.stderr)

    def test_several_archives_in_one_json_array(self):
        self.write("b.txt", noise(1000))
        self.ok("pack", "b.txt")
        self.write("junk.kel", b"x" * 50)
        r = self.fails(8, "info", "--json", "a.txt.kel", "junk.kel", "b.txt.kel")
        out = json.loads(r.stdout)
        self.assertEqual([o["archive"] for o in out], ["a.txt.kel", "junk.kel", "b.txt.kel"])
        self.assertEqual(out[1]["error"]["code"], -8)
        self.assertEqual(out[1]["error"]["message"], "Nieznany format pliku")
        self.assertFalse(out[2]["password"])
        self.write("empty", b"")
        self.ok("pack", "empty")
        self.assertIsNone(json.loads(self.ok("info", "--json", "empty.kel").stdout)[0]["ratio"])
        self.assertEqual(len(out[2]["volumes"]), 1)

    def test_json_keeps_names_that_are_not_utf8_exact(self):
        cases = [  # the name's bytes, whether they are UTF-8
            ("gr\u017cegorz.txt".encode(), True),
            (b"caf\xe9.txt", False),         # Latin-1
            (b"x\xb3\xf3d\xbc.txt", False),  # Windows-1250
            (b"tab\there.txt", True),        # valid UTF-8 with a control character
        ]
        for name, utf8 in cases:
            with self.subTest(name=name):
                directory = os.fsencode(self.dir)
                with open(os.path.join(directory, name), "wb") as f:
                    f.write(sample(20000))
                archive = name + b".kel"
                r = subprocess.run([os.fsencode(kelvo_cli.KELVO), b"pack", b"-s", b"4k", name], cwd=self.dir,
                                   env=environment(), capture_output=True, start_new_session=True, timeout=60)
                self.assertEqual(r.returncode, 0, r.stderr)
                r = subprocess.run([os.fsencode(kelvo_cli.KELVO), b"info", b"--json", archive], cwd=self.dir,
                                   env=environment(), capture_output=True, start_new_session=True, timeout=60)
                self.assertEqual(r.returncode, 0, r.stderr)
                r.stdout.decode("utf-8")  # the output is UTF-8 whatever the names
                info = json.loads(r.stdout)[0]
                if utf8:
                    self.assertEqual(info["archive"].encode(), archive)
                    self.assertNotIn("archive_bytes", info)
                else:
                    self.assertNotIn("archive", info)
                    self.assertEqual(base64.b64decode(info["archive_bytes"]), archive)
                self.assertGreater(len(info["volumes"]), 1)
                for v in info["volumes"]:
                    path = v["path"].encode() if utf8 else base64.b64decode(v["path_bytes"])
                    # Each name given is the file itself.
                    self.assertEqual(os.path.getsize(os.path.join(directory, path)), v["size"])


if __name__ == "__main__":
    kelvo_cli.main()

"""kelvo info and kelvo test on good, damaged and incomplete archives."""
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
        self.assertIn("plain size    %d bytes" % len(self.data), text)
        self.assertIn("volume size   8192 bytes", text)
        self.assertIn("password      yes (an access check; the data is not encrypted)", text)
        self.assertIn("status        complete", text)
        self.assertIn("volume 1    a.txt.001  present, 8192 bytes", text)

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
        text = self.ok("info", "a.txt.kel").stdout.decode()
        self.assertIn("a.txt.001  MISSING (8192 bytes expected)", text)
        self.assertIn("a.txt.002  TOO SHORT: 1000 of 8192 bytes", text)
        self.assertIn("incomplete: 1 volume file missing, 1 volume file of the wrong size", text)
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


if __name__ == "__main__":
    kelvo_cli.main()

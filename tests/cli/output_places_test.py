"""Where outputs go and what stays: -C DIR, and --rm removing an input only once its output is
complete and verified (-k, the default, keeps it)."""
import os
import threading
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kelvo_cli  # noqa: E402
from kelvo_cli import Workdir, environment, noise, sample  # noqa: E402

EXIT_REFUSED = 15
EXIT_USAGE = 64


class OutputDirectory(Workdir):
    def test_archives_and_unpacked_files_go_into_the_directory_under_their_default_names(self):
        os.makedirs(self.path("src/deep"))
        os.mkdir(self.path("archives"))
        os.mkdir(self.path("back"))
        a, b = noise(30000, seed=1), sample(20000, seed=2)
        self.write("src/a.bin", a)
        self.write("src/deep/b.txt", b)
        self.ok("pack", "-C", "archives", "-s", "8k", "src/a.bin", "src/deep/b.txt")
        names = sorted(os.listdir(self.path("archives")))
        self.assertIn("a.bin.kel", names)
        self.assertIn("a.bin.003", names)  # the volumes beside volume 0
        self.assertIn("b.txt.kel", names)
        self.assertEqual(sorted(os.listdir(self.path("src"))), ["a.bin", "deep"])  # sources kept
        self.ok("unpack", "--output-dir=back", "archives/a.bin.kel", "archives/b.txt.kel")
        self.assertEqual(sorted(os.listdir(self.path("back"))), ["a.bin", "b.txt"])
        self.assertEqual(self.read("back/a.bin"), a)
        self.assertEqual(self.read("back/b.txt"), b)
        # Outputs there are protected as anywhere else.
        r = self.fails(EXIT_REFUSED, "unpack", "-C", "back", "archives/b.txt.kel")
        self.assertIn(b"back/b.txt: already exists", r.stderr)

    def test_a_directory_that_is_not_there(self):
        self.write("a", sample(1000))
        self.write("file", b"")
        for args, message in [(["pack", "-C", "nowhere", "a"], b"nowhere: No such file or directory"),
                              (["pack", "-C", "file", "a"], b"file: is not a directory"),
                              (["unpack", "-C", "nowhere", "a.kel"], b"nowhere: No such file or directory")]:
            with self.subTest(args=args):
                r = self.fails(EXIT_USAGE, *args)
                self.assertIn(message, r.stderr)
                self.assertEqual(self.listing(), ["a", "file"])


class Removal(Workdir):
    def test_keep_is_the_default_and_rm_removes_the_source_once_its_archive_is_verified(self):
        data = {"f%d" % i: sample(40000 + i, seed=i) for i in range(5)}
        for name, content in data.items():
            self.write(name, content)
        self.ok("pack", "-k", "f0")
        self.ok("pack", "f1")
        self.assertTrue(self.exists("f0") and self.exists("f1"))
        self.ok("pack", "-f", "--rm", "-s", "10k", "-j", "3", *data, env=environment(KELVO_PASSWORD="pw"))
        self.assertEqual(sorted(n for n in self.listing() if "." not in n), [])
        for name, content in data.items():
            self.ok("unpack", "-o", name, name + ".kel", env=environment(KELVO_PASSWORD="pw"))
            self.assertEqual(self.read(name), content)
        # --rm then -k: the last one wins.
        self.ok("pack", "-f", "--rm", "-k", "f0")
        self.assertTrue(self.exists("f0"))

    def test_a_failed_pack_or_a_source_that_cannot_be_compared_is_kept(self):
        self.write("a.txt", sample(20000))
        self.write("a.txt.kel", b"in the way")
        self.fails(EXIT_REFUSED, "pack", "--rm", "a.txt")
        self.assertTrue(self.exists("a.txt"))
        # A pipe cannot be read again to compare it with its archive.
        os.mkfifo(self.path("pipe"))
        writer = threading.Thread(target=lambda: open(self.path("pipe"), "wb").write(sample(30000)))
        writer.start()
        r = self.fails(EXIT_REFUSED, "pack", "--rm", "pipe")
        writer.join()
        self.assertIn(b"pipe: is not a regular file; not removed", r.stderr)
        self.assertTrue(self.exists("pipe"))
        self.assertEqual(self.ok("unpack", "-c", "pipe.kel").stdout, sample(30000))

    def test_unpack_removes_the_archive_and_its_volumes_after_a_good_unpack_only(self):
        data = noise(30000, seed=4)
        self.write("a", data)
        self.ok("pack", "-s", "8k", "a")
        os.unlink(self.path("a"))
        volumes = sorted(n for n in self.listing() if n.startswith("a."))
        self.assertGreater(len(volumes), 3)
        # Damaged: nothing is removed.
        with open(self.path("a.002"), "r+b") as f:
            f.truncate(100)
        self.fails(11, "unpack", "--rm", "a.kel")
        self.assertEqual(sorted(n for n in self.listing() if n.startswith("a.")), volumes)
        self.ok("pack", "-f", "-s", "8k", "-o", "a.kel", "-", input=data)
        self.ok("unpack", "--rm", "a.kel")
        self.assertEqual(self.listing(), ["a"])
        self.assertEqual(self.read("a"), data)


if __name__ == "__main__":
    kelvo_cli.main()

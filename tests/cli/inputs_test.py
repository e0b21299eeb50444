"""What kelvo is given: a password file that holds no password, a source that changes while it
is packed, and a source too large for the format."""
import os
import subprocess
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kelvo_cli  # noqa: E402
from kelvo_cli import Workdir, environment, sample, wait_for  # noqa: E402

EXIT_TOOL_FAILURE = 16
EXIT_USAGE = 64


class PasswordFiles(Workdir):
    def test_an_empty_password_is_not_a_password(self):
        self.write("a", sample(5000))
        self.ok("pack", "-q", "a", env=environment(KELVO_PASSWORD="pw"))
        for content in (b"", b"\n", b"\r\n", b"\nsecond line"):
            self.write("pw", content)
            for args in (["pack", "-f", "--password-file", "pw", "a"],
                         ["unpack", "-f", "--password-file", "pw", "-o", "out", "a.kel"],
                         ["test", "--password-file", "pw", "a.kel"]):
                with self.subTest(content=content, command=args[0]):
                    r = self.kelvo(*args)
                    self.assertEqual(r.returncode, EXIT_USAGE, r.stderr)
                    self.assertIn(b"holds no password: its first line is empty", r.stderr)
                    self.assertFalse(self.exists("out"))
        self.assertEqual(self.kelvo("test", "a.kel").returncode, 12, "the archive still has its password")


class ChangingSource(Workdir):
    """A source that changes while it is packed gives no archive."""

    def run_with(self, change):
        data = sample(8_000_000, seed=9)
        self.write("src", data)
        self.write("src.kel", b"the old archive")
        proc = subprocess.Popen([kelvo_cli.KELVO, "pack", "-q", "-f", "src"], cwd=self.dir, env=environment(),
                                stderr=subprocess.PIPE, start_new_session=True)
        # Once the packed data of the first part is written, the rest of the file changes.
        self.assertTrue(wait_for(lambda: any(
            os.path.isdir(self.path(t)) and any(os.path.getsize(os.path.join(self.path(t), n)) > 100_000
                                                for n in os.listdir(self.path(t)) if n.startswith("src"))
            for t in self.temporaries()), interval=0.001))
        change(self.path("src"))
        _, err = proc.communicate(timeout=120)
        return proc.returncode, err

    def test_shrinking_growing_or_rewritten_in_place(self):
        def shrink(p):
            os.truncate(p, 1000)

        def grow(p):
            with open(p, "ab") as f:
                f.write(b"more" * 100_000)

        def rewrite(p):
            with open(p, "r+b") as f:
                f.seek(7_000_000)
                f.write(b"X" * 1000)

        for name, change in (("shrinks", shrink), ("grows", grow), ("rewritten", rewrite)):
            with self.subTest(change=name):
                status, err = self.run_with(change)
                self.assertEqual(status, EXIT_TOOL_FAILURE, err)
                self.assertIn(b"src: file changed as we read it; no archive written", err)
                self.assertEqual(self.read("src.kel"), b"the old archive")
                self.assertEqual(self.temporaries(), [])


class TooLarge(Workdir):
    def test_a_file_of_4_gib_is_refused_at_once(self):
        with open(self.path("big"), "wb") as f:
            f.truncate(4 * 2 ** 30)  # sparse: no disk space, and no time to read it
        r = self.kelvo("pack", "big", timeout=30)
        self.assertEqual(r.returncode, 14, r.stderr)
        self.assertIn(b"big: too large for an archive: the format holds at most 4 GiB - 1 byte", r.stderr)
        self.assertEqual(self.listing(), ["big"])


if __name__ == "__main__":
    kelvo_cli.main()

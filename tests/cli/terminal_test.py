"""kelvo on a terminal: the prompt for a missing volume, the password prompt without echo,
Ctrl-C at a prompt, and the progress bar; driven through a pseudo-terminal."""
import os
import re
import signal
import subprocess
import sys
import termios

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kelvo_cli  # noqa: E402
from kelvo_cli import Terminal, Workdir, environment, sample  # noqa: E402


class VolumePrompt(Workdir):
    def setUp(self):
        super().setUp()
        self.data = sample(150000)
        self.write("a.txt", self.data)
        self.ok("pack", "-s", "8k", "a.txt")
        os.mkdir(self.path("away"))
        os.rename(self.path("a.txt.003"), self.path("away/a.txt.003"))
        self.where = os.path.join(os.path.realpath(self.dir), "a.txt.003")

    def start(self, *args):
        t = Terminal(["unpack", *args], cwd=self.dir)
        self.addCleanup(t.close)
        return t

    def expect_prompt(self, t):
        t.expect(rb"\x07kelvo: a\.txt\.kel: volume file a\.txt\.003 \(volume 3\) is missing")
        t.expect(re.escape(("looked for it at: " + self.where).encode()))
        t.expect(re.escape(b"Cannot open the file a.txt.003"))
        t.expect(rb"\[R/c\]: ")

    def test_retry_after_the_file_appears_finishes_the_unpack(self):
        t = self.start("a.txt.kel", "-o", "out")
        self.expect_prompt(t)
        # Retry before the file is there asks again.
        t.send(b"r\n")
        t.expect(rb"(?s)\[R/c\]: .*\[R/c\]: ", timeout=60)
        os.rename(self.path("away/a.txt.003"), self.path("a.txt.003"))
        t.send(b"\n")
        self.assertEqual(t.finish(), 0, t.transcript)
        self.assertEqual(self.read("out"), self.data)
        self.assertEqual(self.temporaries(), [])

    def test_cancel_ends_the_unpack_and_keeps_the_existing_file(self):
        self.write("out", b"the existing file")
        t = self.start("-f", "a.txt.kel", "-o", "out")
        self.expect_prompt(t)
        t.send(b"c\n")
        self.assertEqual(t.finish(), 13, t.transcript)
        self.assertIn(b"unpacking cancelled", t.transcript)
        self.assertEqual(self.read("out"), b"the existing file")
        self.assertEqual(self.temporaries(), [])

    def test_the_answer_comes_from_the_terminal_not_standard_input(self):
        # Standard input says "retry" for ever; only the terminal's "c" ends it.
        yes = subprocess.Popen(["sh", "-c", "while :; do echo r; done"], stdout=subprocess.PIPE)
        self.addCleanup(yes.kill)
        t = Terminal(["unpack", "a.txt.kel", "-o", "out"], cwd=self.dir, stdin=yes.stdout)
        self.addCleanup(t.close)
        self.expect_prompt(t)
        t.send(b"c\n")
        self.assertEqual(t.finish(), 13, t.transcript)
        self.assertEqual(t.transcript.count(b"[R/c]: "), 1)

    def test_ctrl_c_at_the_prompt_leaves_the_existing_file(self):
        self.write("out", b"the existing file")
        t = self.start("-f", "a.txt.kel", "-o", "out")
        self.expect_prompt(t)
        self.assertTrue(any(os.path.getsize(self.path(n)) > 0 for n in self.temporaries()))
        t.send(b"\x03")  # the terminal's interrupt character
        self.assertEqual(t.finish(), -signal.SIGINT, t.transcript)
        self.assertEqual(self.read("out"), b"the existing file")
        self.assertEqual(self.temporaries(), [])


class StandardInputTerminal(Workdir):
    def test_an_archive_is_not_read_from_the_terminal(self):
        t = Terminal(["unpack", "-"], cwd=self.dir)
        self.addCleanup(t.close)
        self.assertEqual(t.finish(), 64, t.transcript)
        self.assertIn(b"standard input is a terminal", t.transcript)


class PasswordPrompt(Workdir):
    def setUp(self):
        super().setUp()
        self.data = sample(30000)
        self.write("a.txt", self.data)

    def test_packing_asks_twice_without_echo(self):
        t = Terminal(["pack", "-p", "a.txt"], cwd=self.dir)
        self.addCleanup(t.close)
        t.expect(rb"Password: ")
        self.assertFalse(t.attributes()[3] & termios.ECHO)
        t.send(b"Sekret7\n")
        t.expect(rb"Password again: ")
        t.send(b"Sekret7\n")
        self.assertEqual(t.finish(), 0, t.transcript)
        self.assertNotIn(b"Sekret7", t.transcript)
        self.assertTrue(t.attributes()[3] & termios.ECHO)  # echo is back on
        # The password works, and only it.
        self.fails(12, "test", "a.txt.kel", env=environment(KELVO_PASSWORD="sekret7"))
        self.ok("test", "a.txt.kel", env=environment(KELVO_PASSWORD="Sekret7"))

        t = Terminal(["unpack", "-p", "-o", "out", "a.txt.kel"], cwd=self.dir)
        self.addCleanup(t.close)
        t.expect(rb"Password: ")
        t.send(b"Sekret7\n")
        self.assertEqual(t.finish(), 0, t.transcript)
        self.assertNotIn(b"Sekret7", t.transcript)
        self.assertNotIn(b"again", t.transcript)
        self.assertEqual(self.read("out"), self.data)

    def test_two_different_passwords_pack_nothing(self):
        t = Terminal(["pack", "-p", "a.txt"], cwd=self.dir)
        self.addCleanup(t.close)
        t.expect(rb"Password: ")
        t.send(b"one\n")
        t.expect(rb"Password again: ")
        t.send(b"two\n")
        self.assertEqual(t.finish(), 64, t.transcript)
        self.assertIn(b"the two passwords differ", t.transcript)
        self.assertEqual(self.listing(), ["a.txt"])

    def test_ctrl_c_at_the_password_prompt_puts_echo_back(self):
        t = Terminal(["pack", "-p", "a.txt"], cwd=self.dir)
        self.addCleanup(t.close)
        t.expect(rb"Password: ")
        self.assertFalse(t.attributes()[3] & termios.ECHO)
        t.send(b"\x03")
        self.assertEqual(t.finish(), -signal.SIGINT, t.transcript)
        self.assertTrue(t.attributes()[3] & termios.ECHO)
        self.assertEqual(self.listing(), ["a.txt"])


class ProgressBar(Workdir):
    def setUp(self):
        super().setUp()
        self.write("big", sample(6_000_000, seed=3))

    def test_shown_on_a_terminal_and_not_with_quiet(self):
        t = Terminal(["pack", "big"], cwd=self.dir)
        self.addCleanup(t.close)
        self.assertEqual(t.finish(), 0, t.transcript)
        bars = re.findall(rb"\r\x1b\[Kkelvo: big +(\d+)%  [\d.]+ (?:B|KiB|MiB) / 5\.7 MiB", t.transcript)
        self.assertTrue(bars, t.transcript)
        self.assertEqual(sorted(int(p) for p in bars), [int(p) for p in bars])  # rising
        self.assertTrue(t.transcript.endswith(b"\r\x1b[K"), t.transcript[-80:])  # erased at the end

        t = Terminal(["unpack", "-q", "-o", "back", "big.kel"], cwd=self.dir)
        self.addCleanup(t.close)
        self.assertEqual(t.finish(), 0, t.transcript)
        self.assertEqual(t.transcript, b"")


if __name__ == "__main__":
    kelvo_cli.main()

"""kelvo on a terminal: the prompt for a missing volume, the password prompt without echo,
Ctrl-C at a prompt, and the progress bar; driven through a pseudo-terminal."""
import os
import re
import signal
import subprocess
import sys
import termios
import unicodedata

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


def bars(transcript):
    """The progress bars drawn, decoded: each is drawn after an erase of the line."""
    drawn = transcript.split(b"\r\x1b[K")[1:]
    return [d.decode("utf-8") for d in drawn if d.startswith(b"kelvo: ")]


def columns_of(text):
    """Display columns, as the terminal counts them (wide characters take two)."""
    return sum(2 if unicodedata.east_asian_width(c) in "WF" else 1 for c in text)


class ProgressBar(Workdir):
    def test_shown_on_a_terminal_and_not_with_quiet(self):
        self.write("big", sample(6_000_000, seed=3))
        t = Terminal(["pack", "big"], cwd=self.dir, columns=120)
        self.addCleanup(t.close)
        self.assertEqual(t.finish(), 0, t.transcript)
        drawn = bars(t.transcript)
        self.assertTrue(drawn, t.transcript)
        percents = []
        for bar in drawn:
            m = re.match(r"kelvo: big +(\d+)% \[[=> ]+\]  [\d.]+ (?:B|KiB|MiB) / 5\.7 MiB", bar)
            self.assertTrue(m, bar)
            percents.append(int(m.group(1)))
        self.assertEqual(sorted(percents), percents)  # rising
        self.assertTrue(t.transcript.endswith(b"\r\x1b[K"), t.transcript[-80:])  # erased at the end

        t = Terminal(["unpack", "-q", "-o", "back", "big.kel"], cwd=self.dir)
        self.addCleanup(t.close)
        self.assertEqual(t.finish(), 0, t.transcript)
        self.assertEqual(t.transcript, b"")

    def test_fits_the_terminal_and_cuts_names_by_characters(self):
        names = ["\u017c\u00f3\u0142\u0107-g\u0119\u015bl\u0105-ja\u017a\u0144-" * 4 + "koniec.txt",
                 "\u65e5\u672c\u8a9e" * 12 + ".txt"]
        for name in names:
            for columns in [30, 50, 80]:
                with self.subTest(name=name[:10], columns=columns):
                    self.write(name, sample(3_000_000, seed=4))
                    t = Terminal(["pack", "-f", name], cwd=self.dir, columns=columns)
                    self.addCleanup(t.close)
                    self.assertEqual(t.finish(), 0, t.transcript)
                    drawn = bars(t.transcript)  # decoding fails on a character cut in two
                    self.assertTrue(drawn, t.transcript)
                    for bar in drawn:
                        self.assertLessEqual(columns_of(bar), columns - 1, bar)
                        self.assertRegex(bar, r"\d+%")

    def test_redrawn_for_a_new_width(self):
        data = sample(6_000_000, seed=5)
        self.write("big", data)
        self.ok("pack", "big")
        archive = self.read("big.kel")
        t = Terminal(["unpack", "-o", "out", "-"], cwd=self.dir, stdin=subprocess.PIPE, columns=40)
        self.addCleanup(t.close)
        t.proc.stdin.write(archive[:len(archive) // 2])
        t.proc.stdin.flush()
        t.expect(rb"\r\x1b\[Kkelvo: -")
        narrow = len(bars(t.transcript))
        t.resize(120)
        t.proc.stdin.write(archive[len(archive) // 2:])
        t.proc.stdin.close()
        self.assertEqual(t.finish(), 0, t.transcript)
        self.assertEqual(self.read("out"), data)
        drawn = bars(t.transcript)
        self.assertTrue(all(len(bar) <= 39 for bar in drawn[:narrow]), drawn[:narrow])
        self.assertTrue(all("[" not in bar for bar in drawn[:narrow]), drawn[:narrow])
        wide = drawn[narrow:]
        self.assertTrue(wide, t.transcript)
        # The bar itself appears once there is room for it.
        self.assertTrue(all("[" in bar and 40 < len(bar) <= 119 for bar in wide), wide)

    def test_nothing_when_standard_error_is_no_terminal(self):
        self.write("big", sample(3_000_000, seed=6))
        r = self.ok("pack", "big")
        self.assertEqual(r.stderr, b"")


if __name__ == "__main__":
    kelvo_cli.main()

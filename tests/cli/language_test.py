"""kelvo in the user's language: English by default, Polish when the locale says so, with the
library's own Polish texts for its result codes."""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kelvo_cli  # noqa: E402
from kelvo_cli import Terminal, Workdir, environment, sample  # noqa: E402

POLISH = environment(LANG="pl_PL.UTF-8")


class Polish(Workdir):
    def setUp(self):
        super().setUp()
        self.data = sample(60000)
        self.write("a.txt", self.data)
        self.ok("pack", "-s", "4k", "a.txt")

    def test_the_locale_chooses_the_language(self):
        english = b"kelvo: nothing.kel: cannot open the archive: No such file or directory\n"
        polish = "kelvo: nothing.kel: Kłopoty z otwarciem pliku źródłowego: ".encode()
        cases = [  # environment, Polish?
            (environment(), False),
            (environment(LANG="pl_PL.UTF-8"), True),
            (environment(LC_MESSAGES="pl_PL.UTF-8"), True),
            (environment(LC_ALL="pl_PL.UTF-8"), True),
            (environment(LANG="pl_PL.UTF-8", LC_ALL="C"), False),
            (environment(LANG="en_US.UTF-8", LANGUAGE="pl"), False),  # no such locale here: C
            (environment(LANG="C.UTF-8", LANGUAGE="pl"), True),
        ]
        for env, in_polish in cases:
            with self.subTest(env={k: env[k] for k in kelvo_cli.LOCALE_VARIABLES if k in env}):
                r = self.fails(1, "unpack", "nothing.kel", env=env)
                if in_polish:
                    self.assertTrue(r.stderr.startswith(polish), r.stderr)
                else:
                    self.assertEqual(r.stderr, english)

    def test_the_library_codes_have_the_librarys_polish_texts(self):
        truncated = self.path("a.txt.002")
        with open(truncated, "r+b") as f:
            f.truncate(100)
        self.write("junk.kel", b"x" * 100)
        cases = [  # arguments, status, the exact line
            (["unpack", "-o", "b", "a.txt.kel"], 11,
             "kelvo: a.txt.kel: wolumin 2 (a.txt.002): Plik za krótki: oczekiwano 4\u202f096 bajtów, jest 100"),
            (["unpack", "junk.kel"], 8, "kelvo: junk.kel: Nieznany format pliku"),
            (["pack", "nothing-here"], 1, "kelvo: nothing-here: Kłopoty z otwarciem pliku źródłowego: "),
        ]
        for args, status, line in cases:
            with self.subTest(args=args):
                r = self.fails(status, *args, env=POLISH)
                self.assertTrue(r.stderr.decode().startswith(line), r.stderr.decode())
        self.write("c.txt", self.data)
        self.ok("pack", "c.txt", env=environment(KELVO_PASSWORD="Tajne"))
        r = self.fails(12, "test", "c.txt.kel", env=POLISH)
        self.assertIn("c.txt.kel: Niepoprawne hasło; archiwum ma hasło".encode(), r.stderr)

    def test_help_and_usage_errors(self):
        r = self.ok("--help", env=POLISH)
        text = r.stdout.decode()
        for phrase in ["Użycie: kelvo POLECENIE", "Polecenia:", "Kod wyjścia:", "NIE są zaszyfrowane",
                       "Więcej w kelvo(1)."]:
            self.assertIn(phrase, text)
        # Wrapped by display columns, not bytes.
        self.assertLessEqual(max(len(line) for line in text.splitlines()), 79)
        self.assertTrue(any(len(line.encode()) > 79 for line in text.splitlines()))
        r = self.fails(64, "pack", "--bogus", "x", env=POLISH)
        self.assertEqual(r.stderr.decode(), "kelvo: nieznana opcja „--bogus”\nWięcej informacji: „kelvo --help”.\n")
        r = self.ok("test", "a.txt.kel", env=POLISH)
        self.assertRegex(r.stderr.decode(), r"a\.txt\.kel: OK \(\d+ wolumin(y|ów), ")

    def test_info_in_polish_is_aligned_by_letters_and_groups_digits_the_polish_way(self):
        text = self.ok("info", "a.txt.kel", env=POLISH).stdout.decode()
        lines = text.splitlines()
        self.assertEqual(lines[1], "  Rozmiar danych     60\u202f000 bajtów (58,6 KiB)")
        fields = lines[1:8]
        labels = ["Rozmiar danych", "Rozmiar archiwum", "Stopień kompresji", "Rozmiar woluminu", "Hasło", "CRC",
                  "Stan"]
        # Every value starts in the same column, counted in letters, not bytes.
        self.assertEqual([f.split("  ")[1].strip() for f in fields], labels)
        self.assertEqual({len(f) - len(f[2:].split("  ", 1)[1].lstrip()) for f in fields}, {21})
        self.assertIn("  Stan               kompletne", fields)
        self.assertEqual(lines[9].split(), ["Wolumin", "Plik", "Bajty", "Stan"])

    def test_the_volume_prompt(self):
        os.rename(self.path("a.txt.003"), self.path("elsewhere"))
        t = Terminal(["unpack", "-o", "out", "a.txt.kel"], cwd=self.dir, env=POLISH)
        self.addCleanup(t.close)
        t.expect(re.escape("brak pliku woluminu a.txt.003 (wolumin 3)".encode()))
        t.expect(re.escape("Błąd przy próbie otwarcia pliku a.txt.003".encode()))
        t.expect(re.escape(b"[P/a]: "))
        t.send("a\n".encode())
        self.assertEqual(t.finish(), 13, t.transcript)
        self.assertIn("Użytkownik przerwał rozpakowywanie".encode(), t.transcript)
        self.assertFalse(self.exists("out"))


if __name__ == "__main__":
    kelvo_cli.main()

"""The README's recipe for many files on many machines, run as it stands: GNU parallel with
this machine as its one ssh login (":"), and xargs -P; their exit statuses and job logs tell
which files failed."""
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kelvo_cli  # noqa: E402
from kelvo_cli import Workdir, environment, noise, sample  # noqa: E402

README = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")


def recipe_blocks():
    """The code blocks (indented by four spaces) of the README's section on many machines."""
    with open(README, encoding="utf-8") as f:
        text = f.read()
    section = text.split("## Many files, many machines", 1)[1].split("\n## ", 1)[0]
    blocks, current = [], []
    for line in section.splitlines():
        if line.startswith("    "):
            current.append(line[4:])
        elif current:
            blocks.append("\n".join(current) + "\n")
            current = []
    if current:
        blocks.append("\n".join(current) + "\n")
    return blocks


class Recipe(Workdir):
    def setUp(self):
        super().setUp()
        blocks = recipe_blocks()
        self.parallel = next(b for b in blocks if "parallel -0" in b)
        self.failures = next(b for b in blocks if b.startswith("awk"))
        self.xargs = next(b for b in blocks if "xargs" in b)
        # kelvo on the PATH, as on the machines of the recipe; parallel's own files in a home of
        # the test's.
        os.mkdir(self.path("bin"))
        os.symlink(kelvo_cli.KELVO, self.path("bin/kelvo"))
        os.mkdir(self.path("home"))
        self.env = environment(PATH=self.path("bin") + os.pathsep + os.environ["PATH"], HOME=self.path("home"))
        self.files = {"data/a.txt": sample(80000, seed=1), "data/b.bin": noise(20000, seed=2),
                      "data/sub dir/c d.txt": sample(30000, seed=3), "data/sub dir/empty": b""}
        for name, data in self.files.items():
            os.makedirs(os.path.dirname(self.path(name)), exist_ok=True)
            self.write(name, data)

    def run_block(self, block):
        return subprocess.run(["bash", "-c", block], cwd=self.dir, env=self.env, capture_output=True,
                              start_new_session=True, timeout=300)

    def unpacked(self):
        """Each archive unpacked to standard output, by file."""
        return {name: self.ok("unpack", "-c", name + ".kel").stdout for name in self.files}

    def test_parallel_packs_every_file_and_its_log_names_the_failures(self):
        r = self.run_block(self.parallel)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.unpacked(), self.files)
        for log in ["pack.log", "test.log"]:
            with open(self.path(log)) as f:
                rows = [line.split("\t") for line in f.read().splitlines()[1:]]
            self.assertEqual(len(rows), len(self.files), log)
            self.assertEqual({row[6] for row in rows}, {"0"}, log)
        self.assertEqual(self.run_block(self.failures).stdout, b"")

        # One file whose archive cannot be written (a directory is in the way), and a file that
        # is no archive: the exit status counts the failed jobs, the logs name them.
        os.unlink(self.path("data/a.txt.kel"))
        os.mkdir(self.path("data/a.txt.kel"))
        self.write("data/junk.kel", b"not an archive" * 10)
        r = self.run_block(self.parallel)
        self.assertEqual(r.returncode, 1, r.stderr)  # the status of the last command: one test failed
        failed = self.run_block(self.failures).stdout.decode().splitlines()
        self.assertEqual(sorted(failed), ["status 15: kelvo pack -q -f data/a.txt",
                                          "status 8: kelvo test -q data/junk.kel"])

    def test_xargs_packs_every_file_and_exits_123_when_one_fails(self):
        r = self.run_block(self.xargs)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.unpacked(), self.files)
        shutil.rmtree(self.path("data/sub dir"))
        os.unlink(self.path("data/a.txt.kel"))
        os.mkdir(self.path("data/a.txt.kel"))
        r = self.run_block(self.xargs)
        self.assertEqual(r.returncode, 123, r.stderr)
        self.assertIn(b"data/a.txt.kel: is a directory", r.stderr)
        self.assertTrue(os.path.exists(self.path("data/b.bin.kel")))


if __name__ == "__main__":
    kelvo_cli.main()

"""pytest setup of the Python module's tests: they run against the module installed into a
fresh prefix (run_tests.sh), and a test that does not run fails the run."""

import os

import pytest

_not_run = []


def pytest_runtest_logreport(report):
    if report.skipped:
        _not_run.append(report.nodeid)


def pytest_sessionfinish(session, exitstatus):
    if _not_run:
        print("\ntests that did not run: " + ", ".join(_not_run))
        session.exitstatus = 1


@pytest.fixture
def sample():
    """Text-like bytes that compress, different for every seed."""

    def make(size, seed=1):
        words = [b"volume ", b"archive ", b"kelvo ", b"packs ", b"one ", b"file ", b"into ", b"memory\n"]
        out = bytearray()
        x = (seed * 2654435761 + 12345) & 0xFFFFFFFF
        while len(out) < size:
            x = (x * 1103515245 + 12345) & 0xFFFFFFFF
            out += words[(x >> 16) % len(words)]
            if (x >> 4) % 3 == 0:
                out += str((x >> 9) % 100000).encode()
        return bytes(out[:size])

    return make


@pytest.fixture(scope="session")
def installed_prefix():
    prefix = os.environ.get("KELVO_TEST_PREFIX")
    assert prefix, "run through tests/python/run_tests.sh, which installs the module into a fresh prefix"
    return prefix

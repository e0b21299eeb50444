"""Threads: many packs at once give what one at a time gives, and the GIL is released while the
library works."""

import sys
import threading
from concurrent.futures import ThreadPoolExecutor

import kelvo


def test_threads_pack_and_unpack_in_parallel(sample):
    inputs = [sample(80000 + 1000 * i, i + 1) for i in range(8)]
    expected = [kelvo.compress(d, volume_size=9000 + i) for i, d in enumerate(inputs)]

    def work(i):
        volumes = kelvo.compress(inputs[i], volume_size=9000 + i)
        return volumes, kelvo.decompress(volumes)

    with ThreadPoolExecutor(max_workers=8) as pool:
        results = list(pool.map(work, range(8)))
    for i, (volumes, back) in enumerate(results):
        assert volumes == expected[i]
        assert back == inputs[i]


def test_the_gil_is_released_while_packing(sample):
    # With the interpreter's own switching put off, another thread runs during a call only if
    # the call lets go of the GIL.
    data = sample(3_000_000)
    beats = 0
    stop = threading.Event()

    def heartbeat():
        nonlocal beats
        while not stop.is_set():
            beats += 1
            stop.wait(0.001)

    interval = sys.getswitchinterval()
    sys.setswitchinterval(30)
    thread = threading.Thread(target=heartbeat)
    try:
        thread.start()
        before = beats
        kelvo.compress(data)
        during = beats - before
    finally:
        stop.set()
        thread.join()
        sys.setswitchinterval(interval)
    assert during >= 3

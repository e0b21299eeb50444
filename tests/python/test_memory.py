"""kelvo.compress and kelvo.decompress: round trips of every kind of buffer, split archives,
and every exception an archive in memory can raise."""

import pytest

import kelvo


@pytest.mark.parametrize("size", [0, 1, 4095, 4097, 30000, 100000])
def test_round_trip_of_one_volume(sample, size):
    data = sample(size, size)
    archive = kelvo.compress(data)
    assert isinstance(archive, bytes)
    assert len(archive) >= kelvo.HEADER_SIZE
    assert kelvo.decompress(archive) == data


def test_every_kind_of_buffer_is_taken(sample):
    data = sample(20000)
    archive = kelvo.compress(data)
    for kind in (bytes, bytearray, memoryview, lambda b: memoryview(bytearray(b))):
        assert kelvo.compress(kind(data)) == archive
        assert kelvo.decompress(kind(archive)) == data
    # A slice of a larger buffer, without a copy.
    big = b"xx" + archive + b"yy"
    assert kelvo.decompress(memoryview(big)[2:-2]) == data


def test_text_and_other_objects_are_refused(sample):
    with pytest.raises(TypeError):
        kelvo.compress("text is not bytes")
    with pytest.raises(TypeError):
        kelvo.compress(12345)
    with pytest.raises(TypeError):
        kelvo.decompress("text")
    with pytest.raises(BufferError):
        kelvo.compress(memoryview(sample(1000))[::2])  # not contiguous


@pytest.mark.parametrize("volume_size", [41, 1000, 4096, 50000])
def test_a_split_archive_in_memory(sample, volume_size):
    data = sample(60000)
    volumes = kelvo.compress(data, volume_size=volume_size, password="Tajne")
    assert isinstance(volumes, list)
    assert all(isinstance(v, bytes) for v in volumes)
    assert all(len(v) <= volume_size for v in volumes)
    if volume_size < 50000:
        assert len(volumes) > 1
    assert kelvo.decompress(volumes, password="Tajne") == data
    assert kelvo.decompress(tuple(memoryview(v) for v in volumes), password=b"Tajne") == data


def test_wrong_and_missing_passwords(sample):
    archive = kelvo.compress(sample(5000), password="hasło")
    for wrong in (None, "", "Hasło", b"has"):
        with pytest.raises(kelvo.WrongPasswordError) as caught:
            kelvo.decompress(archive, password=wrong)
        assert caught.value.code == -12
        assert isinstance(caught.value, kelvo.Error)
    assert kelvo.decompress(archive, password="hasło".encode("utf-8")) == sample(5000)


def test_arguments_the_format_cannot_take(sample):
    data = sample(1000)
    for volume_size in (0, 40, 2**32, -1):
        with pytest.raises(ValueError):
            kelvo.compress(data, volume_size=volume_size)
    for password in ("sixteen bytes!!!", "x" * 20, "\x1d"):
        with pytest.raises(ValueError):
            kelvo.compress(data, password=password)
    with pytest.raises(TypeError):
        kelvo.compress(data, password=123)


def damaged(archive, offset):
    changed = bytearray(archive)
    changed[offset] ^= 0x40
    return bytes(changed)


def test_damaged_data(sample):
    data = sample(30000)
    archive = kelvo.compress(data)
    cases = {
        "not an archive": (damaged(archive, 0), -8),
        "header checksum": (damaged(archive, 5), -7),
        "cut short": (archive[: len(archive) // 2], -11),
        "shorter than a header": (archive[:20], -3),
    }
    for name, (bad, code) in cases.items():
        with pytest.raises(kelvo.DamagedDataError) as caught:
            kelvo.decompress(bad)
        assert caught.value.code == code, name
        assert caught.value.errno is None
    # A change in the packed stream: a code table that cannot be, a CRC that does not match, or
    # (rarely) a bit that decoding never looks at, which gives the data back unchanged.
    codes = []
    for offset in range(kelvo.HEADER_SIZE, len(archive), max(1, len(archive) // 40)):
        try:
            assert kelvo.decompress(damaged(archive, offset)) == data
        except kelvo.DamagedDataError as e:
            codes.append(e.code)
    assert set(codes) <= {-5, -6, -11}
    assert len(codes) >= 30


def test_a_missing_volume(sample):
    volumes = kelvo.compress(sample(40000), volume_size=3000)
    assert len(volumes) >= 4
    with pytest.raises(kelvo.MissingVolumeError) as caught:
        kelvo.decompress(volumes[:2])
    assert caught.value.code == -13
    assert caught.value.volume == 2
    with pytest.raises(kelvo.MissingVolumeError):
        kelvo.decompress(volumes[:-1])
    with pytest.raises(kelvo.Error) as caught:
        kelvo.decompress([])
    assert caught.value.code == -1


def test_the_exception_classes():
    assert issubclass(kelvo.Error, Exception)
    for cls in (kelvo.WrongPasswordError, kelvo.DamagedDataError, kelvo.MissingVolumeError):
        assert issubclass(cls, kelvo.Error)
        assert cls.__module__ == "kelvo"
        assert cls.__doc__


def test_every_level_round_trips_and_the_default_is_6(sample):
    data = sample(300000, 5)
    assert kelvo.LEVEL_DEFAULT == 6
    archives = {level: kelvo.compress(data, level=level) for level in range(kelvo.LEVEL_EXACT, kelvo.LEVEL_BEST + 1)}
    for level, archive in archives.items():
        assert kelvo.decompress(archive) == data, level
    assert kelvo.compress(data) == archives[kelvo.LEVEL_DEFAULT]
    assert archives[kelvo.LEVEL_EXACT] != archives[kelvo.LEVEL_DEFAULT]
    assert len(archives[kelvo.LEVEL_BEST]) < len(archives[kelvo.LEVEL_FASTEST])


def test_threads_give_the_same_archive(sample):
    data = sample(3 * 1024 * 1024 + 100, 6)
    one = kelvo.compress(data, level=2)
    assert kelvo.compress(data, level=2, threads=4) == one
    assert kelvo.compress(data, level=2, threads=0) == one


@pytest.mark.parametrize("arguments", [{"level": -1}, {"level": 10}, {"threads": -1},
                                       {"threads": kelvo.MAX_THREADS + 1}])
def test_levels_and_threads_out_of_range_are_refused(sample, arguments):
    with pytest.raises(ValueError):
        kelvo.compress(sample(100), **arguments)

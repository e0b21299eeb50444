"""kelvo.pack, kelvo.unpack and kelvo.info on files: paths of every kind, the same bytes as in
memory, refusals to replace files, and the exceptions files raise."""

import errno
import os
import pathlib

import pytest

import kelvo


def volume_files(archive, count):
    base = str(archive)[: str(archive).rindex(".")]
    return [pathlib.Path(archive)] + [pathlib.Path(f"{base}.{i:03d}") for i in range(1, count)]


def test_files_and_memory_give_the_same_archive(tmp_path, sample):
    data = sample(50000)
    (tmp_path / "in.txt").write_bytes(data)
    count = kelvo.pack(tmp_path / "in.txt", tmp_path / "in.kel", volume_size=5000, password="p")
    volumes = kelvo.compress(data, volume_size=5000, password="p")
    assert count == len(volumes) > 1
    assert [p.read_bytes() for p in volume_files(tmp_path / "in.kel", count)] == volumes
    assert kelvo.unpack(tmp_path / "in.kel", tmp_path / "out.txt", password="p") == count
    assert (tmp_path / "out.txt").read_bytes() == data


@pytest.mark.parametrize("level", [1, 9, 0])
def test_files_and_memory_give_the_same_archive_at_every_level(tmp_path, sample, level):
    data = sample(2 * 1024 * 1024, 2)
    (tmp_path / "in.txt").write_bytes(data)
    assert kelvo.pack(tmp_path / "in.txt", tmp_path / "in.kel", level=level, threads=3) == 1
    assert (tmp_path / "in.kel").read_bytes() == kelvo.compress(data, level=level)
    assert kelvo.unpack(tmp_path / "in.kel", tmp_path / "out.txt") == 1
    assert (tmp_path / "out.txt").read_bytes() == data


@pytest.mark.parametrize("kind", ["str", "bytes", "path"])
def test_paths_of_every_kind(tmp_path, sample, kind):
    convert = {"str": str, "bytes": os.fsencode, "path": pathlib.Path}[kind]
    data = sample(10000)
    (tmp_path / "ł.txt").write_bytes(data)
    assert kelvo.pack(convert(tmp_path / "ł.txt"), convert(tmp_path / "ł.kel")) == 1
    assert kelvo.unpack(convert(tmp_path / "ł.kel"), convert(tmp_path / "ł.out")) == 1
    assert (tmp_path / "ł.out").read_bytes() == data
    assert kelvo.info(convert(tmp_path / "ł.kel"))["plain_size"] == len(data)


def test_info(tmp_path, sample):
    data = sample(30000)
    (tmp_path / "in.txt").write_bytes(data)
    count = kelvo.pack(tmp_path / "in.txt", tmp_path / "in.kel", volume_size=4000, password="x")
    i = kelvo.info(tmp_path / "in.kel")
    assert i["plain_size"] == len(data)
    assert i["volume_size"] == 4000
    assert i["volume_count"] == count
    assert i["has_password"] is True
    assert i["complete"] is True
    assert [v["path"] for v in i["volumes"]] == [str(p) for p in volume_files(tmp_path / "in.kel", count)]
    assert all(v["present"] and v["size"] == v["expected_size"] for v in i["volumes"])
    volume_files(tmp_path / "in.kel", count)[1].unlink()
    i = kelvo.info(tmp_path / "in.kel")
    assert i["complete"] is False
    assert i["volumes"][1]["present"] is False


def test_nothing_existing_is_replaced_without_overwrite(tmp_path, sample):
    (tmp_path / "in.txt").write_bytes(sample(5000))
    (tmp_path / "in.kel").write_bytes(b"precious")
    with pytest.raises(kelvo.Error) as caught:
        kelvo.pack(tmp_path / "in.txt", tmp_path / "in.kel")
    assert caught.value.code == -2
    assert caught.value.errno == errno.EEXIST
    assert caught.value.filename == str(tmp_path / "in.kel")
    assert (tmp_path / "in.kel").read_bytes() == b"precious"
    assert kelvo.pack(tmp_path / "in.txt", tmp_path / "in.kel", overwrite=True) == 1
    (tmp_path / "out.txt").write_bytes(b"mine")
    with pytest.raises(kelvo.Error):
        kelvo.unpack(tmp_path / "in.kel", tmp_path / "out.txt")
    assert (tmp_path / "out.txt").read_bytes() == b"mine"
    kelvo.unpack(tmp_path / "in.kel", tmp_path / "out.txt", overwrite=True)
    assert (tmp_path / "out.txt").read_bytes() == sample(5000)


def test_the_reason_of_a_failed_system_call(tmp_path):
    with pytest.raises(kelvo.Error) as caught:
        kelvo.pack(tmp_path / "missing.txt", tmp_path / "a.kel")
    assert caught.value.code == -1
    assert caught.value.errno == errno.ENOENT
    assert caught.value.filename == str(tmp_path / "missing.txt")
    assert "No such file or directory" in str(caught.value)
    with pytest.raises(kelvo.Error) as caught:
        kelvo.info(tmp_path / "missing.kel")
    assert caught.value.code == -1


def test_a_missing_volume_file_and_a_damaged_one_leave_no_target(tmp_path, sample):
    data = sample(40000)
    (tmp_path / "in.txt").write_bytes(data)
    count = kelvo.pack(tmp_path / "in.txt", tmp_path / "in.kel", volume_size=3000)
    files = volume_files(tmp_path / "in.kel", count)
    saved = files[2].read_bytes()
    files[2].unlink()
    with pytest.raises(kelvo.MissingVolumeError) as caught:
        kelvo.unpack(tmp_path / "in.kel", tmp_path / "out.txt")
    assert caught.value.volume == 2
    assert caught.value.errno == errno.ENOENT
    assert not (tmp_path / "out.txt").exists()
    files[2].write_bytes(saved[: len(saved) // 2])
    with pytest.raises(kelvo.DamagedDataError) as caught:
        kelvo.unpack(tmp_path / "in.kel", tmp_path / "out.txt")
    assert caught.value.code == -11
    assert not (tmp_path / "out.txt").exists()
    with pytest.raises(kelvo.WrongPasswordError):
        files[2].write_bytes(saved)
        protected = tmp_path / "p.kel"
        kelvo.pack(tmp_path / "in.txt", protected, password="secret")
        kelvo.unpack(protected, tmp_path / "out.txt", password="Secret")
    assert not (tmp_path / "out.txt").exists()

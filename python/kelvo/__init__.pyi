"""Type hints of the kelvo module (its functions are in the native kelvo._kelvo)."""

import os
from collections.abc import Sequence
from typing import TypedDict, Union

# What the functions take as bytes: bytes, bytearray, memoryview or any contiguous buffer.
Buffer = Union[bytes, bytearray, memoryview]
# Paths: str, bytes or path-like.
Path = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]
# Passwords: str (stored as UTF-8) or bytes, at most PASSWORD_MAX_LENGTH bytes.
Password = Union[str, bytes, None]

HEADER_SIZE: int
MAX_PLAIN_SIZE: int
PASSWORD_MAX_LENGTH: int
LEVEL_EXACT: int
LEVEL_FASTEST: int
LEVEL_DEFAULT: int
LEVEL_BEST: int
MAX_THREADS: int
__version__: str

class Error(Exception):
    """A kelvo operation failed."""

    code: int
    """The library's result code (negative)."""
    errno: int | None
    """The reason of a failed system call, or None."""
    filename: str | None
    """The file that system call concerned, or None."""
    volume: int
    """The number of the volume the operation had reached."""

class WrongPasswordError(Error):
    """The archive has a password, and none or another was given."""

class DamagedDataError(Error):
    """The data is not a kelvo archive, or it is damaged or cut short."""

class MissingVolumeError(Error):
    """A volume the archive needs is not there (``volume`` says which)."""

class VolumeInfo(TypedDict):
    index: int
    path: str
    present: bool
    size: int
    expected_size: int

class ArchiveInfo(TypedDict):
    plain_size: int
    packed_size: int
    volume_size: int
    crc: int
    volume_count: int
    has_password: bool
    complete: bool
    volumes: list[VolumeInfo]

def compress(
    data: Buffer, volume_size: int | None = None, password: Password = None, level: int = 6, threads: int = 1
) -> bytes | list[bytes]:
    """Packs ``data`` into an archive: bytes without ``volume_size``, else a list of volumes.

    ``level``: 1 (fastest) to 9 (smallest), 6 by default, or 0 (LEVEL_EXACT) for the bytes of the C
    interface; ``threads``: chunks encoded at once (0: one per processor), the same archive for any."""

def decompress(data_or_volumes: Buffer | Sequence[Buffer], password: Password = None) -> bytes:
    """Unpacks an archive held in one buffer, or in a sequence of volumes (volume 0 first)."""

def pack(
    source: Path,
    archive: Path,
    volume_size: int | None = None,
    password: Password = None,
    overwrite: bool = False,
    level: int = 6,
    threads: int = 1,
) -> int:
    """Packs the file ``source`` into volume files named after ``archive``; returns their number."""

def unpack(archive: Path, target: Path, password: Password = None, overwrite: bool = False) -> int:
    """Unpacks the archive whose volume 0 is ``archive`` into ``target``; returns the volumes read."""

def info(archive: Path) -> ArchiveInfo:
    """What the archive's header says, and which of its volume files are there."""

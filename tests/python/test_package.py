"""The installed package: where it is, its type hints, its docstrings and its version."""

import ast
import inspect
import pathlib

import kelvo

PUBLIC = ["compress", "decompress", "pack", "unpack", "info"]


def test_the_module_is_the_installed_one(installed_prefix):
    assert pathlib.Path(kelvo.__file__).resolve().is_relative_to(pathlib.Path(installed_prefix).resolve())
    assert pathlib.Path(kelvo._kelvo.__file__).parent == pathlib.Path(kelvo.__file__).parent


def test_type_hints_name_every_public_function():
    package = pathlib.Path(kelvo.__file__).parent
    assert (package / "py.typed").exists()
    stub = ast.parse((package / "__init__.pyi").read_text())
    defined = {node.name for node in stub.body if isinstance(node, (ast.FunctionDef, ast.ClassDef))}
    assert set(PUBLIC) <= defined
    assert {"Error", "WrongPasswordError", "DamagedDataError", "MissingVolumeError"} <= defined
    # The constants, as annotated names.
    defined |= {node.target.id for node in stub.body if isinstance(node, ast.AnnAssign)}
    assert set(kelvo.__all__) <= defined


def test_docstrings_start_with_the_signature():
    assert inspect.getdoc(kelvo)
    for name in PUBLIC:
        doc = getattr(kelvo, name).__doc__
        assert doc.startswith(name + "("), name
        assert "GIL" in doc or name == "info"


def test_version():
    assert kelvo.__version__.split(".")[0] == "2"

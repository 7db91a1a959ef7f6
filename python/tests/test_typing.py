"""The typed usage script run for real (mypy --strict checks it against the
stubs in a ctest of its own), and what the module says of itself."""

import tagrove
import typed_usage
from conftest import run_cli, write_dat


def test_the_typed_usage_script_runs(tmp_path):
    path = write_dat(tmp_path / "f.dat", [("C001", "TXMP", "wall", 700, 0), ("C002", "TXMP", "floor", 9, 0),
                                          ("C003", "BINA", "blob", 3, 0)], "--data")
    typed_usage.use(str(path))


def test_the_version_is_the_tools(tmp_path):
    status, out = run_cli("--version")
    assert status == 0 and out == f"tagrove-cli {tagrove.__version__}\n"
    assert "__version__" in tagrove.__all__ and tagrove.__version__[0].isdigit()

# What the module's tests share: the repository's example depth maps, and the built mav
# program, run on the same inputs to give the bytes and messages the module must match.
import os
import subprocess
from pathlib import Path

import pytest

import mav

REPO = Path(os.environ.get("MAV_SOURCE_DIR", Path(__file__).resolve().parents[2]))
EXAMPLES = REPO / "examples"
INPUTS = REPO / "tests" / "data" / "golden" / "inputs"
# The program beside the module in the build tree (<build>/python/mav/ and <build>/mav).
PROGRAM = Path(os.environ.get("MAV_PROGRAM", Path(mav.__file__).resolve().parents[2] / "mav"))


class Program:
    """One run of the built program: its standard output and exit code."""

    def __init__(self, args, cwd):
        if not PROGRAM.is_file():
            pytest.fail(f"the mav program is not at {PROGRAM} (set MAV_PROGRAM)")
        done = subprocess.run([str(PROGRAM), *map(str, args)], cwd=cwd, capture_output=True, timeout=120)
        self.stdout = done.stdout
        self.code = done.returncode


@pytest.fixture
def program(tmp_path):
    """Runs the program in the test's own folder."""
    return lambda *args: Program(args, tmp_path)

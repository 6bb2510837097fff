# Every failure as an exception: the type for its kind (mav.OptionError is a ValueError,
# mav.FileError an OSError) and the program's message, the same text that the program prints
# for the same command line; then the module's own refusals of what no command line can give.
import numpy as np
import pytest

import mav
from conftest import EXAMPLES, INPUTS

KNOT = EXAMPLES / "knot.tga"
TILE = EXAMPLES / "tile.gif"
MAP = EXAMPLES / "pattern.gif"
TRUNCATED = INPUTS / "truncated.tga"

# the depth map, the program's output and options, the module's options, the exception, the
# text (the program prints it after "ERROR: ", or alone when `plain`)
FAILURES = [
    (KNOT, "o.gif", ["-d101"], dict(density=101), mav.OptionError, "Density value, 101, is out of range\n", False),
    (KNOT, "o.gif", ["-a5"], dict(algorithm=5), mav.OptionError, "Algorithm number, 5, is out of range\n", False),
    (KNOT, "o.gif", ["-q3"], dict(smooth=3), mav.OptionError, "Smoothness value, 3, is out of range\n", False),
    (KNOT, "o.gif", ["-r0"], dict(seed=0), mav.OptionError, "Random number seed value, 0, is out of range\n", False),
    (KNOT, "o.gif", ["-w0"], dict(width=0), mav.OptionError, "Display width value, 0, is out of range\n", False),
    (KNOT, "o.gif", ["-b65"], dict(adaptive=65), mav.OptionError,
     "Adaptive background offset, 65, is out of range\n", False),
    (KNOT, "o.gif", ["-a3", "-o5"], dict(algorithm=3, origin=5), mav.OptionError,
     "Origin option cannot be used with algorithm three\n", False),
    (KNOT, "o.gif", ["-c", f"-p{TILE}"], dict(colours=True, pattern=TILE), mav.OptionError,
     "Random color and bit-mapped color are mutually exclusive\n", False),
    (KNOT, "o.gif", [f"-m{MAP}", f"-p{TILE}"], dict(background=MAP, pattern=TILE), mav.OptionError,
     "Background map and pattern file are mutually exclusive\n", False),
    (KNOT, "o.gif", ["-q2", "-c"], dict(smooth=2, colours=True, out="o.gif"), mav.OptionError,
     "Smooth colour output needs a TGA or PNG output file\n", False),
    (KNOT, "o.gif", ["-s1000"], dict(strips=1000), mav.OptionError, "Strip count value, 1000, is out of range\n", False),
    (KNOT, "o.gif", [f"-m{MAP}"], dict(background=MAP), mav.OptionError,
     "Background map file resolution (320 x 200) does not match input resolution\n", False),
    (TRUNCATED, "o.gif", [], {}, mav.OptionError, f"Premature EOF reading input file: {TRUNCATED}\n", False),
    ("nope.tga", "o.gif", [], {}, mav.FileError, 'Cannot open input file "nope.tga".', False),
    (KNOT, "o.gif", ["-pnope.gif"], dict(pattern="nope.gif"), mav.FileError, 'Cannot open pattern file "nope.gif".', False),
    (KNOT, "o.gif", ["-mnope.gif"], dict(background="nope.gif"), mav.FileError,
     'Cannot open background map file "nope.gif".', False),
    (KNOT, "none/o.gif", [], dict(out="none/o.gif"), mav.FileError, "error: could not open output file\n", True),
    (KNOT, "none/o.png", [], dict(out="none/o.png"), mav.FileError, "Failed to open output file none/o.png\n", False),
    (KNOT, "none/o.tga", ["-t"], dict(out="none/o.tga"), mav.FileError, "Failed to open output file none/o.tga\n", False),
    (KNOT, "/dev/full", [], dict(out="/dev/full"), mav.FileError, "error writing output file\n", True),
    (KNOT, str(KNOT), [], dict(out=KNOT), mav.FileError, f'Output file "{KNOT}" is also an input file\n', False),
]


@pytest.mark.parametrize("depth, output, args, options, kind, text, plain", FAILURES,
                         ids=[f[4].__name__ + ":" + f[5].split(",")[0][:40] for f in FAILURES])
def test_failures_raise_their_kind_with_the_programs_text(tmp_path, program, monkeypatch, depth, output, args,
                                                          options, kind, text, plain):
    run = program(depth, output, *args)
    assert run.code == 1
    assert run.stdout.endswith(((b"" if plain else b"ERROR: ") + text.encode()))
    monkeypatch.chdir(tmp_path)
    with pytest.raises(kind) as failure:
        mav.stereogram(depth, **options)
    assert failure.value.text == text
    assert str(failure.value) == text.removesuffix("\n")
    assert isinstance(failure.value, mav.Error)
    assert isinstance(failure.value, ValueError if kind is mav.OptionError else OSError)
    assert KNOT.stat().st_size > 0  # never truncated


def test_read_depth_failures():
    with pytest.raises(mav.FileError) as failure:
        mav.read_depth("nope.tga")
    assert failure.value.text == 'Cannot open input file "nope.tga".'
    with pytest.raises(mav.OptionError) as failure:
        mav.read_depth(TRUNCATED)
    assert failure.value.text == f"Premature EOF reading input file: {TRUNCATED}\n"
    with pytest.raises(mav.OptionError) as failure:
        mav.read_depth(TRUNCATED.read_bytes())
    assert failure.value.text == "Premature EOF reading input file: (memory)\n"


@pytest.mark.parametrize("call, kind, text", [
    (lambda: mav.stereogram(np.zeros((40, 60), np.int64)), mav.OptionError,
     "depth: an array of uint8, uint16, float32 or float64 is needed, not int64\n"),
    (lambda: mav.stereogram(np.zeros((40, 60, 3), np.uint8)), mav.OptionError,
     "depth: a 2-D array is needed, not one of shape (40, 60, 3)\n"),
    (lambda: mav.stereogram(KNOT, pattern=np.zeros((8, 8, 4), np.uint8)), mav.OptionError,
     "pattern: an H x W x 3 array of uint8 is needed, not one of shape (8, 8, 4) and uint8\n"),
    (lambda: mav.stereogram(KNOT, density=2**40), mav.OptionError, "density: 1099511627776 does not fit in 32 bits\n"),
    (lambda: mav.stereogram(KNOT, smooth=2, pattern=TILE, palette=True), mav.OptionError,
     "palette=True has no indices to give: smooth colour pictures are true colour\n"),
    (lambda: mav.stereogram(42), TypeError, "depth: expected an array, a PIL image, a file name or bytes, not int"),
    (lambda: mav.stereogram(KNOT, background=np.zeros((4, 4))), TypeError,
     "background: expected a file name or bytes, not ndarray"),
    (lambda: mav.stereogram(KNOT, density="50"), TypeError, "density: expected an int, not str"),
])
def test_the_modules_own_refusals(call, kind, text):
    with pytest.raises(kind) as failure:
        call()
    assert (failure.value.text if isinstance(failure.value, mav.Error) else str(failure.value)) == text


# On one processor, so that every allocation of the run is made on the calling thread: a thread
# of the run's own that throws with no memory left ends the whole process when libstdc++ was
# loaded by dlopen, as Python loads it (glibc allocates its per-thread data at the first throw).
MEMORY_SCRIPT = """
import os, resource
os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
import numpy as np
import mav
depth = np.tile(np.arange(256, dtype=np.uint8), (6000, 12))
mav.stereogram(depth[:20])  # the tables that every run has
base = int(open("/proc/self/statm").read().split()[0]) * resource.getpagesize()
for extra in range(0, 128 << 20, 8 << 20):
    resource.setrlimit(resource.RLIMIT_AS, (base + extra, resource.RLIM_INFINITY))
    try:
        mav.stereogram(depth)
        print("ok")
    except MemoryError as e:
        print(type(e).__name__)
"""


def test_runs_that_memory_cannot_hold_raise_memory_errors():
    # Under address-space limits from none to plenty, every run gives its picture or raises
    # a MemoryError (mav.OutOfMemoryError from the library, MemoryError from the module's
    # own buffers), and the process lives on to make the picture once there is room.
    import subprocess
    import sys

    done = subprocess.run([sys.executable, "-c", MEMORY_SCRIPT], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    outcomes = done.stdout.splitlines()
    assert outcomes[0] != "ok" and outcomes[-1] == "ok", outcomes
    assert set(outcomes) <= {"ok", "OutOfMemoryError", "MemoryError"}, outcomes

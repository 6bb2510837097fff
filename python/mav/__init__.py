"""Single-image random-dot stereograms from depth maps, with libmav.

A depth map (a numpy array, a PIL image, a file or its bytes) becomes a stereogram: an
RGB numpy array, and a GIF, PNG or TGA file with the same bytes as the mav program writes.

    import numpy as np
    import mav
    y, x = np.mgrid[-1:1:200j, -1:1:320j]
    depth = np.clip(1 - x * x - y * y, 0, None)      # a dome, as floats
    picture = mav.stereogram(depth, index=True, out="dome.png")

Errors raise mav.Error subclasses whose text is the program's message: mav.OptionError
(also a ValueError) for options and inputs, mav.FileError (also an OSError) for files.
"""

from __future__ import annotations

import os
import sys
import threading
from typing import Callable, Optional, Tuple, Union

import numpy as np

from . import _mav

__all__ = [
    "Cancelled",
    "Error",
    "FileError",
    "OptionError",
    "OutOfMemoryError",
    "Picture",
    "read_depth",
    "save",
    "stereogram",
]

__version__ = _mav.version()

PathLike = Union[str, "os.PathLike[str]"]
DepthMap = Union[np.ndarray, "PIL.Image.Image", PathLike, bytes]
Pattern = Union[np.ndarray, "PIL.Image.Image", PathLike, bytes]
Background = Union[PathLike, bytes]
Progress = Callable[[int, int], Optional[bool]]


class Error(Exception):
    """A failure of a run. str() is the program's message without its "ERROR: " prefix and
    final line end; `text` is the message exactly as the library gives it."""

    def __init__(self, text: str):
        super().__init__(text)
        self.text = text

    def __str__(self) -> str:
        return self.text[:-1] if self.text.endswith("\n") else self.text


class OptionError(Error, ValueError):
    """An option out of range, options that cannot be combined, or an input that is damaged,
    not supported or does not fit the others."""


class FileError(Error, OSError):
    """A file that cannot be opened, read, created or written."""


class OutOfMemoryError(Error, MemoryError):
    """Memory could not be had."""


class Cancelled(Error):
    """The run was stopped by its progress callback."""


_ERRORS = {
    _mav.ERROR_OPTIONS: OptionError,
    _mav.ERROR_INPUT: OptionError,
    _mav.ERROR_FILE: FileError,
    _mav.ERROR_MEMORY: OutOfMemoryError,
    _mav.ERROR_CANCELLED: Cancelled,
}


def _raise_status(status: int, text: str) -> None:
    raise _ERRORS.get(status, Error)(text)


class Picture(np.ndarray):
    """A stereogram as mav.stereogram made it: a read-only numpy array (H x W x 3 red, green
    and blue, or H x W palette indices) that remembers the run that made it, so that
    mav.save can write it exactly as the program would. Slices and arithmetic give plain
    arrays or Pictures without a run; np.array(picture) is a writable copy."""

    _run = None

    def __array_finalize__(self, obj):
        self._run = None

    def save(self, path: PathLike) -> None:
        """Writes the picture to `path`; see mav.save."""
        save(self, path)


class _Run:
    """What a run was made from: options and inputs, held so that it can be made again."""

    def __init__(self, options, depth, pattern, background, keep_indices):
        self.options = options
        self.depth = depth
        self.pattern = pattern
        self.background = background
        self.keep_indices = keep_indices


_OPTIONS = (
    "algorithm",
    "adaptive",
    "colours",
    "density",
    "fill",
    "field",
    "index",
    "negative",
    "origin",
    "seed",
    "strips",
    "width",
    "pattern_shift",
    "depth_shift",
    "smooth",
)


def _format_of(path: str) -> int:
    name = path.lower()
    if name.endswith(".png"):
        return _mav.PNG
    if name.endswith(".tga"):
        return _mav.TGA
    return _mav.GIF


def _pil_image(value) -> bool:
    image = sys.modules.get("PIL.Image")
    return image is not None and isinstance(value, image.Image)


def _png_bytes(image) -> bytes:
    import io

    buffer = io.BytesIO()
    image.save(buffer, format="PNG")
    return buffer.getvalue()


def _file_input(value, what: str, expected: str = "an array, a PIL image, a file name or bytes"):
    if isinstance(value, (bytes, bytearray, memoryview)):
        return ("memory", bytes(value))
    if isinstance(value, (str, os.PathLike)):
        return ("file", os.fsencode(value))
    raise TypeError(f"{what}: expected {expected}, not {type(value).__name__}")


def _absolute(spec):
    if spec is not None and spec[0] == "file":
        return ("file", os.path.abspath(spec[1]))
    return spec


def _rows_contiguous(a: np.ndarray) -> np.ndarray:
    """The array with each row's pixels next to each other, rows in order and in the
    machine's byte order (a copy only when it is not so already)."""
    if not a.dtype.isnative:
        a = a.astype(a.dtype.newbyteorder("="))
    inner_ok = a.ndim < 2 or a.shape[1] <= 1 or a.strides[1] == a.itemsize * (a.shape[2] if a.ndim == 3 else 1)
    pixel_ok = a.ndim < 3 or (a.strides[2] == a.itemsize or a.shape[2] <= 1)
    if not (inner_ok and pixel_ok) or (a.shape[0] > 1 and a.strides[0] < 0):
        a = np.ascontiguousarray(a)
    return a


def _scaled(a: np.ndarray) -> np.ndarray:
    """Floating depths as 16-bit samples: the finite minimum 0, the maximum 65535, rounded to
    the nearest; non-finite values farthest (0); all finite values equal: all nearest."""
    a = a.astype(np.float64)
    finite = np.isfinite(a)
    samples = np.zeros(a.shape, np.uint16)
    if not finite.any():
        return samples
    values = a[finite]
    lo, hi = values.min(), values.max()
    if hi > lo:
        # Halves, so that the range of two huge values of opposite sign stays finite.
        unit = (values * 0.5 - lo * 0.5) / (hi * 0.5 - lo * 0.5)
        samples[finite] = np.rint(np.clip(unit, 0.0, 1.0) * 65535.0).astype(np.uint16)
    else:
        samples[finite] = 65535
    return samples


def _depth_array(a: np.ndarray):
    if a.ndim != 2:
        raise OptionError(f"depth: a 2-D array is needed, not one of shape {a.shape}\n")
    if a.dtype.kind == "f" and a.dtype.itemsize in (4, 8):
        return ("samples", _scaled(a))
    if a.dtype.kind != "u" or a.dtype.itemsize not in (1, 2):
        raise OptionError(f"depth: an array of uint8, uint16, float32 or float64 is needed, not {a.dtype}\n")
    return ("samples", _rows_contiguous(a))


def _depth_input(depth, keep: bool):
    """The depth map as the core takes it; `keep`: arrays copied, so that the run can be made
    again whatever the caller does to them later."""
    if isinstance(depth, np.ndarray):
        kind, a = _depth_array(depth)
        if keep and (a is depth or np.shares_memory(a, depth)):
            a = a.copy()
        return (kind, a)
    if _pil_image(depth):
        if depth.mode in ("L", "F") or depth.mode.startswith("I;16"):
            return _depth_array(np.asarray(depth))
        if depth.mode == "I":
            a = np.asarray(depth)
            if a.size and (a.min() < 0 or a.max() > 65535):
                raise OptionError("depth: a PIL image of mode I needs values from 0 to 65535\n")
            return ("samples", a.astype(np.uint16))
        try:
            return ("memory", _png_bytes(depth))
        except (OSError, ValueError, KeyError):
            raise OptionError(f"depth: a PIL image of mode {depth.mode} cannot be used\n") from None
    return _file_input(depth, "depth")


def _pattern_input(pattern, keep: bool):
    if isinstance(pattern, np.ndarray):
        if pattern.ndim != 3 or pattern.shape[2] != 3 or pattern.dtype != np.uint8:
            raise OptionError(
                f"pattern: an H x W x 3 array of uint8 is needed, not one of shape {pattern.shape} and {pattern.dtype}\n"
            )
        a = _rows_contiguous(pattern)
        if keep and np.shares_memory(a, pattern):
            a = a.copy()
        return ("rgb", a)
    if _pil_image(pattern):
        try:
            return ("memory", _png_bytes(pattern))
        except (OSError, ValueError, KeyError):
            return _pattern_input(np.asarray(pattern.convert("RGB")), False)
    return _file_input(pattern, "pattern")


def _options(values: dict) -> dict:
    """The options among `values` checked to be ints that the library's options can hold; the
    library gives the others their defaults."""
    options = {}
    for name in _OPTIONS:
        if name not in values:
            continue
        value = values[name]
        if isinstance(value, (bool, np.bool_)):
            value = int(value)
        if not isinstance(value, (int, np.integer)):
            raise TypeError(f"{name}: expected an int, not {type(value).__name__}")
        value = int(value)
        if not -(2**31) <= value < 2**31:
            raise OptionError(f"{name}: {value} does not fit in 32 bits\n")
        options[name] = value
    return options


def _make(run: _Run, out: Optional[str], progress, expect=None):
    options = dict(run.options)
    # Without a file the rows are the picture: any format takes them, true colour included.
    options["format"] = _format_of(os.fsdecode(out)) if out is not None else _mav.PNG
    status, text, picture, palette, stopped, differs = _mav.make(
        options,
        run.depth,
        run.pattern,
        run.background,
        os.fsencode(out) if out is not None else None,
        run.keep_indices,
        progress,
        threading.current_thread() is threading.main_thread(),
        expect,
    )
    if differs:
        raise Error("The picture's inputs have changed since it was made\n")
    if stopped:
        raise Cancelled(text)
    if status != _mav.OK:
        _raise_status(status, text)
    return picture, palette


def stereogram(
    depth: DepthMap,
    *,
    pattern: Optional[Pattern] = None,
    background: Optional[Background] = None,
    algorithm: int = 2,
    colours: bool = False,
    density: int = 50,
    fill: bool = False,
    field: int = 2,
    index: bool = False,
    negative: bool = False,
    origin: int = 0,
    seed: int = 1,
    strips: int = 8,
    width: int = 10,
    pattern_shift: int = 0,
    depth_shift: int = 0,
    adaptive: int = 0,
    smooth: int = 1,
    out: Optional[PathLike] = None,
    palette: bool = False,
    progress: Optional[Progress] = None,
) -> Union[Picture, Tuple[Picture, np.ndarray]]:
    """Makes a single-image random-dot stereogram of a depth map.

    depth: larger is nearer. A 2-D numpy array of uint8 (v counts as v * 256, as in a grey
        file) or uint16; or of float32 or float64, scaled from its finite minimum (0) to its
        maximum (65535), non-finite values (NaN, infinities) farthest. Any strides. Or a PIL
        image (modes L, I;16 and I as 8- and 16-bit samples, F as floats, any other mode as
        the program reads it saved as PNG); or a file name (TGA, GIF, PNG, Netpbm); or the
        bytes of such a file.
    pattern: a picture of any size tiled across and down (-p): an H x W x 3 uint8 array of
        red, green and blue, a PIL image, a file name or its bytes.
    background: a background map (-m), a GIF of the depth map's size: a file name or bytes.

    The options are the program's, by their letters: algorithm (-a, 1 to 4), colours (-c,
    random 16-colour dots), density (-d, 0 to 100), fill (-e), field (-f, 1 to 16),
    index (-i, triangles at the top), negative (-n), origin (-o), seed (-r, 1 to 32767),
    strips (-s), width (-w, printed inches, 1 to 120), pattern_shift (-x), depth_shift (-y),
    adaptive (-b, 1 to 64, 0 for none) and smooth (-q, 1, 2, 4 or 8).

    out: a file to write the picture to as well, exactly as the program writes it, in the
        format its name ends with: .png PNG, .tga TGA (the program's -t), any other GIF.
    palette: return (indices, palette) instead of RGB: H x W uint8 indices into a 256 x 3
        uint8 palette. Smoothness above 1 with colours, a pattern or a background map makes
        true colour pictures, which have no indices.
    progress: called as progress(row, rows) before each row is made and once more with
        row == rows at the end, on the calling thread; a true result stops the run
        (mav.Cancelled), and an exception it raises stops the run and propagates.

    Returns a Picture, an H x W x 3 uint8 numpy array of red, green and blue (read-only;
    mav.save writes it). The GIL is released while the picture is made, so threads make
    pictures in parallel; Ctrl-C (KeyboardInterrupt) stops a run on the main thread.

    Raises OptionError (a ValueError) for options and inputs that the program refuses,
    FileError (an OSError) for files that cannot be opened, read or written, with the
    program's message.
    """
    options = _options(locals())
    if palette and smooth > 1 and (colours or pattern is not None or background is not None):
        raise OptionError("palette=True has no indices to give: smooth colour pictures are true colour\n")
    run = _Run(
        options,
        _depth_input(depth, True),
        _pattern_input(pattern, True) if pattern is not None else None,
        _file_input(background, "background", "a file name or bytes") if background is not None else None,
        bool(palette),
    )
    # The files are found again from wherever save is called.
    again = _Run(options, *(_absolute(i) for i in (run.depth, run.pattern, run.background)), run.keep_indices)
    picture, colour_table = _make(run, os.fspath(out) if out is not None else None, progress)
    picture = picture.view(Picture)
    picture.flags.writeable = False
    picture._run = again
    if palette:
        return picture, colour_table
    return picture


def save(picture: Picture, path: PathLike) -> None:
    """Writes a picture that mav.stereogram made to `path`, with the bytes the program writes
    for the same inputs and options: a .png name PNG, .tga TGA, any other GIF.

    The picture is made again from the run's inputs (depth maps and patterns given as arrays
    or bytes were kept with it; a file name is read again) and checked row by row against
    `picture`: an input file changed since raises mav.Error, leaving the rows written so
    far. To write while making, pass out= to mav.stereogram instead."""
    run = getattr(picture, "_run", None)
    if not isinstance(picture, Picture) or run is None:
        raise TypeError("mav.save writes the pictures that mav.stereogram returns (not copies, slices or other arrays)")
    _make(run, os.fspath(path), None, expect=picture)


def read_depth(depth: Union[PathLike, bytes], *, negative: bool = False, adaptive: int = 0) -> np.ndarray:
    """The depth samples of a depth map file (TGA, GIF, PNG or Netpbm), or of its bytes, as
    a run uses them: an H x W uint16 array, larger nearer, with the negative image (-n) and
    the adaptive background (-b, 1 to 64, 0 for none) applied when asked for. Raises
    OptionError for a damaged or unsupported file, FileError for one that cannot be opened
    or read."""
    options = _options(dict(negative=negative, adaptive=adaptive))
    status, text, samples = _mav.read_depth(options, _file_input(depth, "depth", "a file name or bytes"))
    if status != _mav.OK:
        _raise_status(status, text)
    return samples

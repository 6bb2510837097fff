# The depth map, pattern and background map in every form the module takes: arrays of each
# dtype and layout, PIL images, file names and bytes, each making the picture that the
# program makes from the file; the samples read_depth gives, against PIL's decoding; and the
# Picture that mav.stereogram returns.
import os

import numpy as np
import pytest
from PIL import Image

import mav
from conftest import EXAMPLES

SPHERE = EXAMPLES / "sphere.tga"
TILE = EXAMPLES / "tile.gif"


def same(a, b):
    return a.shape == b.shape and np.array_equal(a, b)


def known_samples(path):
    """The depth samples of a file as the program's manual gives them, from PIL's pixels (a
    16-bit TGA, which PIL reads as RGB, from its bytes: little-endian, top row first)."""
    data = path.read_bytes()
    if path.suffix == ".tga" and data[16] == 16:
        assert data[0] == 0 and data[17] & 0x30 == 0x20
        width, height = int.from_bytes(data[12:14], "little"), int.from_bytes(data[14:16], "little")
        return np.frombuffer(data[18:], "<u2", width * height).reshape(height, width)
    with Image.open(path) as image:
        if image.mode == "L" and path.suffix == ".gif":  # a grey colour map: red times 257
            return np.asarray(image).astype(np.uint16) * 257
        if image.mode == "L":
            return np.asarray(image).astype(np.uint16) << 8
        if image.mode == "I":  # 16-bit grey PNG: every bit kept
            return np.asarray(image).astype(np.uint16)
        if image.mode == "RGB":  # red times 256 plus green
            rgb = np.asarray(image).astype(np.uint16)
            return (rgb[..., 0] << 8) | rgb[..., 1]
        if image.mode == "P":  # the red of the palette entry, times 257
            red = np.array(image.getpalette()[0::3], np.uint16)
            return red[np.asarray(image)] * 257
    raise AssertionError(image.mode)


@pytest.mark.parametrize("name", ["sphere.tga", "ripple.png", "torus.tga", "planes.tga", "knot.tga", "text.gif"])
def test_read_depth_gives_the_samples_of_each_format(name):
    samples = mav.read_depth(EXAMPLES / name)
    assert samples.dtype == np.uint16
    assert same(samples, known_samples(EXAMPLES / name))
    assert same(mav.read_depth((EXAMPLES / name).read_bytes()), samples)


def test_read_depth_applies_the_negative_image_and_the_adaptive_background():
    plain = mav.read_depth(EXAMPLES / "knot.tga").astype(np.int64)
    assert np.array_equal(mav.read_depth(EXAMPLES / "knot.tga", negative=True), 65535 - plain)
    # The background (0) becomes the farthest other depth less a quarter of the range: -b4.
    adapted = mav.read_depth(EXAMPLES / "knot.tga", adaptive=4)
    background = plain == 0
    low, high = plain[~background].min(), plain.max()
    assert background.any() and np.array_equal(adapted[~background], plain[~background])
    assert np.all(adapted[background] == low - (high - low) // 4)
    with pytest.raises(mav.OptionError) as failure:
        mav.read_depth(EXAMPLES / "knot.tga", adaptive=65)
    assert failure.value.text == "Adaptive background offset, 65, is out of range\n"


@pytest.mark.parametrize("name", ["sphere.tga", "ripple.png", "planes.tga", "knot.tga"])
def test_files_bytes_samples_and_pil_images_make_one_picture(name):
    path = EXAMPLES / name
    expected = mav.stereogram(path, index=True)
    samples = mav.read_depth(path)
    assert same(mav.stereogram(samples, index=True), expected)
    assert same(mav.stereogram(str(path), index=True), expected)
    data = path.read_bytes()
    for given in (data, bytearray(data), memoryview(data)):
        assert same(mav.stereogram(given, index=True), expected)
    with Image.open(path) as image:
        assert same(mav.stereogram(image, index=True), expected)


def test_arrays_of_each_integer_dtype_and_layout():
    expected = mav.stereogram(SPHERE)
    samples = mav.read_depth(SPHERE)  # 8-bit grey: every sample is v * 256
    grey = (samples >> 8).astype(np.uint8)
    big = np.zeros((2 * samples.shape[0], 3 * samples.shape[1]), np.uint16)
    big[1::2, ::3] = samples
    wide = np.zeros((samples.shape[0], samples.shape[1] + 5), np.uint16)
    wide[:, 5:] = samples
    for given in (
        grey,
        samples,
        samples.astype(">u2"),  # not the machine's byte order
        big[1::2, ::3],  # neither rows nor pixels next to each other
        wide[:, 5:],  # rows apart by more than their length
        np.asfortranarray(samples),
        Image.fromarray(grey),
        Image.fromarray(samples),  # mode I;16
    ):
        assert same(mav.stereogram(given), expected)
    # Negative strides: the knot, which is not symmetric, upside down and mirrored.
    knot = mav.read_depth(EXAMPLES / "knot.tga")
    for turned in (knot[::-1], knot[:, ::-1], knot[::-1, ::-2]):
        picture = mav.stereogram(turned)
        assert same(picture, mav.stereogram(np.ascontiguousarray(turned)))
        assert not same(picture[:, : picture.shape[1] // 2], mav.stereogram(knot)[:, : picture.shape[1] // 2])


def test_floating_depth_maps_are_scaled_from_their_finite_minimum_to_maximum():
    rng = np.random.default_rng(5)
    # Each value with the sample it scales to, worked by hand: -1 is the minimum, 3 the
    # maximum; (v + 1) / 4 * 65535 rounded to the nearest, halves to even.
    values = np.array([-1.0, 0.0, 1.0, 3.0, 0.5, np.nan, np.inf, -np.inf])
    samples = np.array([0, 16384, 32768, 65535, 24576, 0, 0, 0], np.uint16)  # 16383.75, 32767.5, 24575.625
    pick = rng.integers(0, len(values), (60, 90))
    pick[0, :4] = [0, 3, 0, 3]  # both ends present
    expected = mav.stereogram(samples[pick], index=True)
    assert not same(expected, mav.stereogram(np.zeros((60, 90), np.uint16), index=True))
    for dtype in (np.float64, np.float32):
        assert same(mav.stereogram(values[pick].astype(dtype), index=True), expected)
        assert same(mav.stereogram(Image.fromarray(values[pick].astype(np.float32)), index=True), expected)
    # Moved and stretched, the same; a range wider than the largest double still scales
    # (without the value whose sample is a rounded half, which a stretch may tip).
    assert same(mav.stereogram(values[pick] * 1000 - 7, index=True), expected)
    no_half = np.where(pick == 2, 1, pick)
    assert same(mav.stereogram(values[no_half] * 5e307, index=True), mav.stereogram(samples[no_half], index=True))
    # All finite values equal: all nearest, the non-finite farthest.
    flat = np.full((60, 90), 2.5)
    flat[pick == 5] = np.nan
    assert same(mav.stereogram(flat), mav.stereogram(np.where(pick == 5, 0, 65535).astype(np.uint16)))
    assert same(mav.stereogram(np.full((60, 90), np.nan)), mav.stereogram(np.zeros((60, 90), np.uint16)))


def test_patterns_as_arrays_images_files_and_bytes(tmp_path, program):
    assert program(EXAMPLES / "knot.tga", "p.gif", f"-p{TILE}").code == 0
    with Image.open(tmp_path / "p.gif") as gif:
        expected = np.asarray(gif.convert("RGB"))
    with Image.open(TILE) as tile:
        rgb = np.asarray(tile.convert("RGB"))
        assert same(mav.stereogram(EXAMPLES / "knot.tga", pattern=tile), expected)
    big = np.zeros((rgb.shape[0], 2 * rgb.shape[1], 3), np.uint8)
    big[:, ::2] = rgb
    for given in (rgb, big[:, ::2], np.asfortranarray(rgb), TILE, str(TILE)):
        assert same(mav.stereogram(EXAMPLES / "knot.tga", pattern=given), expected)
    mav.stereogram(EXAMPLES / "knot.tga", pattern=TILE.read_bytes(), out=tmp_path / "bytes.gif")
    assert (tmp_path / "bytes.gif").read_bytes() == (tmp_path / "p.gif").read_bytes()


def test_background_maps_as_files_and_bytes(tmp_path, program):
    background = EXAMPLES / "pattern.gif"
    assert program(SPHERE, "m.gif", f"-m{background}", "-i").code == 0
    for given in (background, background.read_bytes()):
        mav.stereogram(SPHERE, background=given, index=True, out=tmp_path / "ours.gif")
        assert (tmp_path / "ours.gif").read_bytes() == (tmp_path / "m.gif").read_bytes()


def test_pictures_are_read_only_and_remember_their_run_not_their_callers_arrays(tmp_path, program):
    samples = mav.read_depth(SPHERE)
    picture = mav.stereogram(samples, seed=3)
    assert isinstance(picture, np.ndarray) and isinstance(picture, mav.Picture)
    with pytest.raises(ValueError):
        picture[0, 0, 0] = 1
    samples[:] = 0  # the run kept its own copy
    assert program(SPHERE, "s.png", "-r3").code == 0
    picture.save(tmp_path / "ours.png")
    assert (tmp_path / "ours.png").read_bytes() == (tmp_path / "s.png").read_bytes()
    copy = np.array(picture)
    copy[0, 0, 0] = 1
    for other in (copy, picture[:10], picture + 0):
        with pytest.raises(TypeError):
            mav.save(other, tmp_path / "other.gif")


def test_saving_finds_the_files_again_and_refuses_changed_ones(tmp_path, program, monkeypatch):
    (tmp_path / "a").mkdir()
    monkeypatch.chdir(tmp_path / "a")
    depth = tmp_path / "a" / "depth.tga"
    depth.write_bytes(SPHERE.read_bytes())
    picture = mav.stereogram("depth.tga", pattern=os.path.relpath(TILE))
    monkeypatch.chdir(tmp_path)
    picture.save("saved.gif")
    assert program(depth, "program.gif", f"-p{TILE}").code == 0
    assert (tmp_path / "saved.gif").read_bytes() == (tmp_path / "program.gif").read_bytes()
    depth.write_bytes((EXAMPLES / "torus.tga").read_bytes())
    with pytest.raises(mav.Error) as failure:
        mav.save(picture, tmp_path / "out.gif")
    assert failure.value.text == "The picture's inputs have changed since it was made\n"


def test_a_depth_map_without_rows_makes_the_programs_empty_picture(tmp_path, program):
    (tmp_path / "empty.pgm").write_bytes(b"P5\n8 0\n255\n")
    assert program(tmp_path / "empty.pgm", "empty.gif").code == 0
    picture = mav.stereogram(np.zeros((0, 8), np.uint8), out=tmp_path / "ours.gif")
    assert picture.shape == (0, 8, 3)
    assert (tmp_path / "ours.gif").read_bytes() == (tmp_path / "empty.gif").read_bytes()

# The module against the program: for a table of option sets and inputs, the picture equals the
# program's output file as PIL decodes it, and out= and mav.save write the program's bytes in
# each format.
import numpy as np
import pytest
from PIL import Image

import mav
from conftest import EXAMPLES

TILE = EXAMPLES / "tile.gif"
MAP = EXAMPLES / "pattern.gif"

# name, depth map, the program's options, the module's options, the output's name
CASES = [
    ("defaults", "sphere.tga", [], {}, "out.gif"),
    ("index", "knot.tga", ["-i"], dict(index=True), "out.gif"),
    ("strips_fill_origin", "torus.tga", ["-a1", "-e", "-o20", "-s6"],
     dict(algorithm=1, fill=True, origin=20, strips=6), "out.gif"),
    ("links_deep_field", "torus.tga", ["-a3", "-f4"], dict(algorithm=3, field=4), "out.gif"),
    ("perspective_width_seed", "planes.tga", ["-a4", "-w6", "-r777"], dict(algorithm=4, width=6, seed=777), "out.gif"),
    ("colours_index", "text.gif", ["-c", "-i", "-s4"], dict(colours=True, index=True, strips=4), "out.gif"),
    ("negative_adaptive_tga", "torus.tga", ["-t", "-n", "-b4"], dict(negative=True, adaptive=4), "out.tga"),
    ("density_png", "ripple.png", ["-d30", "-s3"], dict(density=30, strips=3), "out.png"),
    ("background_shifts", "sphere.tga", [f"-m{MAP}", "-x5", "-y3"],
     dict(background=MAP, pattern_shift=5, depth_shift=3), "out.gif"),
    ("pattern_index", "knot.tga", [f"-p{TILE}", "-i"], dict(pattern=TILE, index=True), "out.gif"),
    ("pattern_tga", "planes.tga", [f"-p{TILE}", "-t", "-x7"], dict(pattern=TILE, pattern_shift=7), "out.tga"),
    ("smooth_grey_png", "knot.tga", ["-q4"], dict(smooth=4), "out.png"),
    ("smooth_pattern_png", "knot.tga", ["-q2", f"-p{TILE}"], dict(smooth=2, pattern=TILE), "out.png"),
    ("smooth_colours_tga", "photo.tga", ["-q8", "-c", "-t"], dict(smooth=8, colours=True), "out.tga"),
]


def decoded(path):
    with Image.open(path) as image:
        return np.asarray(image.convert("RGB"))


@pytest.mark.parametrize("name, depth, args, options, output", CASES, ids=[c[0] for c in CASES])
def test_pictures_and_files_are_the_programs(tmp_path, program, name, depth, args, options, output):
    run = program(EXAMPLES / depth, output, *args)
    assert run.code == 0, run.stdout
    expected = (tmp_path / output).read_bytes()

    ours = tmp_path / ("module-" + output)
    picture = mav.stereogram(EXAMPLES / depth, out=ours, **options)
    assert ours.read_bytes() == expected
    assert picture.dtype == np.uint8 and picture.shape[2] == 3
    assert np.array_equal(picture, decoded(tmp_path / output))
    # Without a file the picture is the same, and mav.save writes the same bytes again.
    assert np.array_equal(mav.stereogram(EXAMPLES / depth, **options), picture)
    saved = tmp_path / ("saved-" + output)
    mav.save(picture, saved)
    assert saved.read_bytes() == expected


@pytest.mark.parametrize("name, depth, args, options, output",
                         [c for c in CASES if c[4] == "out.gif"], ids=[c[0] for c in CASES if c[4] == "out.gif"])
def test_palette_pictures_are_the_gifs_indices_and_colour_map(tmp_path, program, name, depth, args, options, output):
    assert program(EXAMPLES / depth, output, *args).code == 0
    indices, palette = mav.stereogram(EXAMPLES / depth, palette=True, **options)
    with Image.open(tmp_path / output) as gif:
        assert np.array_equal(indices, np.asarray(gif))
        # PIL reads a GIF whose colour map is the grey ramp as grey, its values the indices.
        ramp = np.repeat(np.arange(256, dtype=np.uint8), 3).reshape(256, 3)
        colour_map = ramp if gif.mode == "L" else np.array(gif.getpalette(), np.uint8).reshape(-1, 3)
    assert indices.ndim == 2 and palette.shape == (256, 3)
    assert np.array_equal(palette[: len(colour_map)], colour_map)
    # The indices remember their run too.
    mav.save(indices, tmp_path / "saved.gif")
    assert (tmp_path / "saved.gif").read_bytes() == (tmp_path / output).read_bytes()


def test_one_picture_saved_in_each_format_is_the_programs_file_of_that_name(tmp_path, program):
    picture = mav.stereogram(EXAMPLES / "knot.tga", index=True, seed=99)
    for name, extra in [("k.gif", []), ("k.png", []), ("k.PNG", []), ("k.tga", ["-t"]), ("k.pic", [])]:
        assert program(EXAMPLES / "knot.tga", name, "-i", "-r99", *extra).code == 0
        mav.save(picture, tmp_path / ("saved-" + name))
        assert (tmp_path / ("saved-" + name)).read_bytes() == (tmp_path / name).read_bytes(), name

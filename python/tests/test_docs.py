# The documentation runs as written: the README's Python examples (in a folder with the
# repository's examples/, as from a checkout) make the program's files, the example script
# makes its pictures, and help() shows each function's contract.
import pydoc
import re
import runpy

import numpy as np
import pytest
from PIL import Image

import mav
from conftest import EXAMPLES, REPO


def readme_python_blocks():
    text = (REPO / "README.md").read_text()
    section = text[text.index("## From Python\n"):]
    section = section[: section.index("\n## ", 1)]
    return re.findall(r"```python\n(.*?)```\n", section, re.S)


def test_the_readmes_examples_run_as_written(tmp_path, program, monkeypatch, capsys):
    blocks = readme_python_blocks()
    assert len(blocks) == 2 and len(blocks[0].splitlines()) == 5
    (tmp_path / "examples").symlink_to(EXAMPLES)
    monkeypatch.chdir(tmp_path)
    for block in blocks:
        exec(compile(block, "README.md", "exec"), {})
    assert capsys.readouterr().out == "(200, 320, 3) uint8\n"
    with Image.open(tmp_path / "dome.png") as dome:
        assert dome.size == (320, 200)
    assert program(EXAMPLES / "knot.tga", "program.gif", "-i").code == 0
    assert (tmp_path / "knot.gif").read_bytes() == (tmp_path / "program.gif").read_bytes()


def test_the_example_script_makes_its_pictures(tmp_path, monkeypatch, capsys):
    monkeypatch.chdir(tmp_path)
    cells = runpy.run_path(str(REPO / "python" / "examples" / "depth_from_numpy.py"))
    for name in ("torus.png", "torus-pattern.png", "torus.gif"):
        with Image.open(tmp_path / name) as picture:
            assert np.array_equal(np.asarray(picture.convert("RGB")), cells["picture" if name != "torus-pattern.png"
                                                                                else "coloured"])
    assert "picture: (400, 640, 3) uint8" in capsys.readouterr().out


@pytest.mark.parametrize("function, words", [
    (mav.stereogram, ["stereogram(depth: 'DepthMap', *, pattern", "float32 or float64, scaled", "OptionError"]),
    (mav.save, ["save(picture: 'Picture', path: 'PathLike') -> 'None'", "the bytes the program writes"]),
    (mav.read_depth, ["read_depth(depth", "H x W uint16 array"]),
])
def test_help_shows_the_signature_and_contract(function, words):
    shown = pydoc.render_doc(function, renderer=pydoc.plaintext)
    for w in words:
        assert w in shown

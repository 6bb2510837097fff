# Runs as they go: the progress callback and what it can stop, Ctrl-C on the main thread, the
# GIL released while a picture is made, and eight pictures made at once on eight threads, each
# the picture it is alone.
import os
import signal
import threading
import time

import numpy as np
import pytest

import mav
from conftest import EXAMPLES

KNOT = EXAMPLES / "knot.tga"


def large_depth_map():
    """A depth map that takes a while: the letters tiled 6 x 8 times (3840 x 3840)."""
    letters = (mav.read_depth(EXAMPLES / "text.gif") >> 8).astype(np.uint8)
    return np.tile(letters, (8, 6))


SLOW = dict(smooth=8, algorithm=4, palette=True)


def test_progress_hears_every_row_in_order_then_the_end():
    heard = []
    picture = mav.stereogram(KNOT, progress=lambda row, rows: heard.append((row, rows)))
    rows = picture.shape[0]
    assert heard == [(row, rows) for row in range(rows + 1)]


def test_progress_stops_the_run_and_the_rows_written_stay(tmp_path):
    full = tmp_path / "full.gif"
    mav.stereogram(KNOT, out=full)
    cut = tmp_path / "cut.gif"
    with pytest.raises(mav.Cancelled) as failure:
        mav.stereogram(KNOT, out=cut, progress=lambda row, rows: row == 100)
    assert failure.value.text == "Program terminated by user\n"
    assert 0 < cut.stat().st_size < full.stat().st_size
    assert full.read_bytes().startswith(cut.read_bytes()[:800])


def test_an_exception_in_progress_stops_the_run_and_propagates():
    class Stop(Exception):
        pass

    def progress(row, rows):
        if row == 7:
            raise Stop(row)

    with pytest.raises(Stop) as failure:
        mav.stereogram(KNOT, progress=progress)
    assert failure.value.args == (7,)


def wait_for_rows(path, run):
    """Waits until the run writing `path` has written some of it; False when it ended first."""
    while run.is_alive():
        if path.exists() and path.stat().st_size > 0:
            return True
        time.sleep(0.0005)
    return False


def test_ctrl_c_stops_a_run_on_the_main_thread(tmp_path):
    depth = large_depth_map()
    full = tmp_path / "full.gif"
    mav.stereogram(depth, out=full, **SLOW)
    out = tmp_path / "out.gif"
    ended = threading.Event()

    def interrupt():
        # Ctrl-C once the run has begun to write, while it is still going.
        while not ended.is_set():
            if out.exists() and out.stat().st_size > 0:
                os.kill(os.getpid(), signal.SIGINT)
                return
            time.sleep(0.0005)

    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    helper = threading.Thread(target=interrupt)
    try:
        helper.start()
        with pytest.raises(KeyboardInterrupt):
            try:
                mav.stereogram(depth, out=out, **SLOW)
            finally:
                ended.set()
    finally:
        helper.join()
        signal.signal(signal.SIGINT, previous)
    # Stopped at a row: the file holds only the rows made before the signal.
    assert out.stat().st_size < full.stat().st_size


def test_the_gil_is_released_while_a_picture_is_made(tmp_path):
    depth = large_depth_map()
    out = tmp_path / "out.gif"
    run = threading.Thread(target=mav.stereogram, args=(depth,), kwargs=dict(out=out, **SLOW))
    run.start()
    # This thread sees the rows arrive while the run is still going, which it could not do
    # if the run held the GIL.
    assert wait_for_rows(out, run)
    run.join()


def test_eight_threads_make_their_pictures_at_once():
    letters = EXAMPLES / "text.gif"
    jobs = [
        (KNOT, dict(seed=1)),
        (KNOT, dict(seed=2, index=True)),
        (letters, dict(colours=True)),
        (letters, dict(algorithm=3, field=3)),
        (EXAMPLES / "torus.tga", dict(algorithm=4, smooth=4)),
        (EXAMPLES / "sphere.tga", dict(pattern=EXAMPLES / "tile.gif", smooth=2)),
        (EXAMPLES / "ripple.png", dict(algorithm=1, density=20)),
        (mav.read_depth(KNOT), dict(negative=True, adaptive=8)),
    ]
    alone = [mav.stereogram(depth, **options) for depth, options in jobs]
    together = [None] * len(jobs)
    start = threading.Barrier(len(jobs))

    def work(i):
        start.wait()
        for _ in range(3):
            picture = mav.stereogram(jobs[i][0], **jobs[i][1])
            if together[i] is None or np.array_equal(picture, together[i]):
                together[i] = picture
            else:
                together[i] = "differs"

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(jobs))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for i in range(len(jobs)):
        assert isinstance(together[i], np.ndarray) and np.array_equal(together[i], alone[i]), i

# A stereogram from a depth map made with numpy, cell by cell: each "# %%" starts a cell that
# Jupyter, VS Code or Spyder runs on its own, and `python3 depth_from_numpy.py` runs them all,
# writing torus.png, torus-pattern.png and torus.gif into the current folder.

# %% A depth map: a torus over a gently rippled floor, in floating point. mav scales a float
# map from its finite minimum (farthest) to its maximum (nearest); NaN counts as farthest.
import numpy as np

import mav

height, width = 400, 640
y, x = np.mgrid[0:height, 0:width].astype(np.float64)
u, v = (x - width / 2) / 110, (y - height / 2) / 110  # the torus's own units
ring = np.hypot(u, v) - 1.4  # distance from the middle of the tube, across the ring
tube = np.sqrt(np.clip(0.55**2 - ring**2, 0, None))  # the tube's height, 0 outside it
floor = 0.08 * np.sin(x / 23) * np.sin(y / 31)
depth = np.where(tube > 0, 0.3 + tube, floor)
print("depth map:", depth.shape, depth.dtype, f"{depth.min():.2f} to {depth.max():.2f}")

# %% The stereogram: an RGB numpy array, and a PNG file with the bytes the program writes.
picture = mav.stereogram(depth, index=True, out="torus.png")
print("picture:", picture.shape, picture.dtype)

# %% A tiled pattern instead of random dots, made with numpy too: soft coloured blotches on a
# seamless 64-pixel tile (random noise blurred with wrap-around). Smoothness 4 makes the depths
# finer than a pixel and the picture true colour.
noise = np.random.default_rng(7).random((64, 64, 3))
for shift in (1, 2, 4):
    noise = sum(np.roll(noise, (dy, dx), axis=(0, 1)) for dy in (-shift, 0, shift) for dx in (-shift, 0, shift))
noise = (noise - noise.min()) / (noise.max() - noise.min())
pattern = (40 + 200 * noise).astype(np.uint8)
coloured = mav.stereogram(depth, pattern=pattern, smooth=4, index=True, out="torus-pattern.png")
print("with the pattern:", coloured.shape)

# %% The first picture as palette indices and its 256 colours, and saved as a GIF: mav.save
# makes it again from the inputs it remembers, so the file has the program's bytes.
indices, palette = mav.stereogram(depth, index=True, palette=True)
mav.save(indices, "torus.gif")
print("indices:", indices.shape, "palette:", palette.shape)

# %% Show the picture (in a notebook, the last line of a cell is displayed).
try:
    from PIL import Image

    Image.fromarray(coloured)
except ImportError:
    pass

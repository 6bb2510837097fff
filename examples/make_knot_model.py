#!/usr/bin/env python3
"""Writes examples/knot.obj: a trefoil knot as a tube, 144 steps along it and 10 around, with
corners rounded to 1/10000 so that the file is the same on every machine."""
import math
import sys

STEPS, SIDES, RADIUS = 144, 10, 0.35


def centre(t):
    return (math.sin(t) + 2 * math.sin(2 * t), math.cos(t) - 2 * math.cos(2 * t), -math.sin(3 * t))


def sub(a, b):
    return tuple(x - y for x, y in zip(a, b))


def cross(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def unit(a):
    n = math.sqrt(sum(x * x for x in a))
    return tuple(x / n for x in a)


def main(path):
    lines = ["# A trefoil knot tube for mav (examples/make_knot_model.py)"]
    for i in range(STEPS):
        t = 2 * math.pi * i / STEPS
        p = centre(t)
        tangent = unit(sub(centre(t + 1e-4), centre(t - 1e-4)))
        n = unit(cross(tangent, (0, 0, 1)))
        b = cross(tangent, n)
        for j in range(SIDES):
            a = 2 * math.pi * j / SIDES
            q = [p[k] + RADIUS * (math.cos(a) * n[k] + math.sin(a) * b[k]) for k in range(3)]
            lines.append("v %.4f %.4f %.4f" % tuple(q))
    for i in range(STEPS):
        for j in range(SIDES):
            a = i * SIDES + j + 1
            b = i * SIDES + (j + 1) % SIDES + 1
            c = ((i + 1) % STEPS) * SIDES + (j + 1) % SIDES + 1
            d = ((i + 1) % STEPS) * SIDES + j + 1
            lines.append("f %d %d %d %d" % (a, d, c, b))
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


main(sys.argv[1] if len(sys.argv) > 1 else "examples/knot.obj")

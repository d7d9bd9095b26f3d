#!/usr/bin/env python3
"""Where a label's text lies in two screenshots of the launcher window: the
rows and columns of the label's rectangle that hold ink (pixels within
DISTANCE of the label's colour in every channel), one window at (x1, y1) in
the first screenshot and the other at (x2, y2) in the second.

usage: label-ink.py SHOT1 X1 Y1 SHOT2 X2 Y2 LEFT TOP WIDTH HEIGHT RRGGBB
Prints each one's ink box as "top bottom left right" (window coordinates);
exits 1 when the rows differ or the columns by more than one pixel (the two
text engines may round a glyph's left bearing differently)."""
import sys

from PIL import Image

DISTANCE = 40


def ink_box(path, ox, oy, left, top, width, height, colour):
    image = Image.open(path).convert("RGB")
    rows, cols = [], []
    for y in range(top, top + height):
        for x in range(left, left + width):
            p = image.getpixel((ox + x, oy + y))
            if all(abs(p[i] - colour[i]) <= DISTANCE for i in range(3)):
                rows.append(y)
                cols.append(x)
    if not rows:
        return None
    return min(rows), max(rows), min(cols), max(cols)


a = sys.argv[1:]
left, top, width, height = map(int, a[6:10])
colour = tuple(int(a[10][i:i + 2], 16) for i in (0, 2, 4))
one = ink_box(a[0], int(a[1]), int(a[2]), left, top, width, height, colour)
two = ink_box(a[3], int(a[4]), int(a[5]), left, top, width, height, colour)
print("first", *(one or ["none"]))
print("second", *(two or ["none"]))
if not one or not two or one[:2] != two[:2] or abs(one[2] - two[2]) > 1 or abs(one[3] - two[3]) > 1:
    sys.exit(1)

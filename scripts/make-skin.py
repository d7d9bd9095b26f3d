#!/usr/bin/python3
"""Draws the demo deployment's skin: the window background, the Start and
Full check faces of both language blocks (deploy/demo/skin/<number>.png),
the images the window design holds (deploy/demo/design/*.png) and the icon.

Start's normal and hover faces are vertical strips of 48 frames: block 0 is
frame 0 with alpha, block k holds frame k's colours XORed with frame k-1's
(alpha unused, kept opaque); its disabled face is a single frame. Run with Debian's Python (Pillow with raqm shapes the Arabic).
"""
import math
import os
import random
import sys

from PIL import Image, ImageChops, ImageDraw, ImageFilter, ImageFont, features

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), '..'))
OUT = os.path.join(ROOT, 'deploy', 'demo')
W, H = 849, 645
FRAMES = 48

LATIN = os.path.join(OUT, 'fonts', 'Caladea.ttf')
LATIN_BOLD = '/usr/share/fonts/truetype/crosextra/Caladea-Bold.ttf'
ARABIC = '/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf'
if not os.path.exists(LATIN_BOLD):
    LATIN_BOLD = LATIN
SHAPING = features.check('raqm')

GOLD_DARK = (96, 64, 22)
GOLD = (214, 170, 82)
GOLD_LIGHT = (255, 228, 150)
INK = (36, 24, 12)

rng = random.Random(20261215)


def font(path, size, arabic=False):
    if arabic and SHAPING:
        return ImageFont.truetype(path, size, layout_engine=ImageFont.Layout.RAQM)
    return ImageFont.truetype(path, size)


def lerp(a, b, t):
    return tuple(int(round(x + (y - x) * t)) for x, y in zip(a, b))


def vgradient(size, stops):
    """An RGB image whose rows run through the colour stops [(t, colour)]."""
    w, h = size
    col = Image.new('RGB', (1, h))
    for y in range(h):
        t = y / max(1, h - 1)
        for (t0, c0), (t1, c1) in zip(stops, stops[1:]):
            if t0 <= t <= t1:
                col.putpixel((0, y), lerp(c0, c1, (t - t0) / max(1e-9, t1 - t0)))
                break
    return col.resize((w, h), Image.NEAREST)


def noise(size, scale, seed):
    """Grey value noise: random values on a coarse grid, smoothly enlarged."""
    r = random.Random(seed)
    gw, gh = max(2, size[0] // scale + 2), max(2, size[1] // scale + 2)
    small = Image.new('L', (gw, gh))
    small.putdata([r.randrange(256) for _ in range(gw * gh)])
    return small.resize((gw * scale, gh * scale), Image.BICUBIC).crop((0, 0) + size)


def stone(size, seed, dark, light):
    w, h = size
    grey = Image.blend(noise(size, 64, seed), noise(size, 16, seed + 1), 0.45)
    grey = Image.blend(grey, noise(size, 4, seed + 2), 0.3)
    grey = Image.blend(grey, Image.effect_noise(size, 40).convert('L'), 0.12)
    from PIL import ImageOps
    return ImageOps.colorize(grey, dark, light)


def rounded(size, box, radius, fill=255, scale=4):
    """An antialiased rounded-rectangle mask."""
    big = Image.new('L', (size[0] * scale, size[1] * scale), 0)
    ImageDraw.Draw(big).rounded_rectangle([v * scale for v in box], radius * scale, fill=fill)
    return big.resize(size, Image.LANCZOS)


def text_mask(size, xy, text, fnt, anchor='mm', spacing=0):
    m = Image.new('L', size, 0)
    d = ImageDraw.Draw(m)
    if spacing:
        total = sum(d.textlength(ch, font=fnt) for ch in text) + spacing * (len(text) - 1)
        x = xy[0] - total / 2
        for ch in text:
            d.text((x, xy[1]), ch, font=fnt, fill=255, anchor='lm')
            x += d.textlength(ch, font=fnt) + spacing
    else:
        d.text(xy, text, font=fnt, fill=255, anchor=anchor)
    return m


def paste_colour(img, colour, mask):
    img.paste(Image.new(img.mode, img.size, colour if img.mode == 'RGB' else colour + (255,)), (0, 0), mask)


def scale_mask(mask, k):
    return mask.point(lambda v: int(v * k))


# ---------------------------------------------------------------- background

def window_shape():
    """The outline of the launcher: a panel with a crest on top and a plinth
    under the Start button, 4x oversampled then reduced for soft edges."""
    s = 4
    big = Image.new('L', (W * s, H * s), 0)
    d = ImageDraw.Draw(big)
    d.rounded_rectangle([46 * s, 128 * s, 803 * s, 612 * s], 30 * s, fill=255)
    d.ellipse([262 * s, 36 * s, 586 * s, 236 * s], fill=255)                 # crest
    d.polygon([(222 * s, 132 * s), (300 * s, 84 * s), (548 * s, 84 * s), (626 * s, 132 * s)], fill=255)
    d.rounded_rectangle([316 * s, 560 * s, 534 * s, 632 * s], 18 * s, fill=255)  # plinth
    return big.resize((W, H), Image.LANCZOS)


def mountains(img, base_y, amp, colour, seed, rough=0.55):
    r = random.Random(seed)
    n = 129
    pts = [0.0] * n
    step, h = n - 1, amp
    pts[0], pts[-1] = r.uniform(-h, h), r.uniform(-h, h)
    while step > 1:
        half = step // 2
        for i in range(half, n - 1, step):
            pts[i] = (pts[i - half] + pts[i + half]) / 2 + r.uniform(-h, h)
        h *= rough
        step = half
    d = ImageDraw.Draw(img)
    w, h = img.size
    poly = [(x * w / (n - 1), base_y + pts[x]) for x in range(n)] + [(w, h), (0, h)]
    d.polygon(poly, fill=colour)


def castle(d, x, y, c, lit, k=1):
    """A keep with towers on a jagged crag, windows lit; k scales it."""
    r = random.Random(5)
    crag = [(x - 130 * k, y + 75 * k)]
    for i in range(1, 24):
        u = i / 24
        top = math.sin(math.pi * u) ** 0.6
        crag.append((x - 130 * k + u * 260 * k, y + (75 - 70 * top + r.uniform(-6, 6)) * k))
    crag.append((x + 130 * k, y + 75 * k))
    if c is not None:
        d.polygon(crag, fill=c)
    towers = [(-44, 34, 14), (-20, 70, 18), (8, 96, 22), (40, 62, 16), (64, 40, 12)]
    for dx, th, tw in towers:
        if c is not None:   # None: only the windows
            d.rectangle([x + (dx - tw // 2) * k, y - th * k, x + (dx + tw // 2) * k, y + 10 * k], fill=c)
            d.polygon([(x + (dx - tw // 2 - 3) * k, y - th * k), (x + dx * k, y - (th + tw + 6) * k),
                       (x + (dx + tw // 2 + 3) * k, y - th * k)], fill=c)
        for j in range(2):
            wy = y - th * k + (10 + j * 16) * k
            if wy < y:
                d.rectangle([x + (dx - 1) * k, wy, x + (dx + 1) * k, wy + 4 * k], fill=lit)
    if c is not None:
        d.rectangle([x - 44 * k, y - 14 * k, x + 64 * k, y + 10 * k], fill=c)
        for bx in range(-44, 64, 8):
            d.rectangle([x + bx * k, y - 18 * k, x + (bx + 4) * k, y - 14 * k], fill=c)


def scene(size):
    """The moonlit view, drawn at twice the size and reduced for smooth edges."""
    return scene2x((size[0] * 2, size[1] * 2)).resize(size, Image.LANCZOS)


def scene2x(size):
    w, h = size
    img = vgradient(size, [(0, (20, 18, 52)), (0.35, (58, 40, 92)), (0.62, (150, 78, 86)),
                           (0.8, (226, 132, 70)), (1, (250, 178, 90))])
    d = ImageDraw.Draw(img)
    for _ in range(190):
        x, y = rng.randrange(w), rng.randrange(int(h * 0.5))
        b = rng.randrange(150, 256)
        d.rectangle([x, y, x + 1, y + 1], fill=(b, b, min(255, b + 25)))
    # drifting clouds lit from below
    clouds = noise(size, 96, 21).point(lambda v: max(0, v - 128) * 2)
    band = vgradient(size, [(0, (0, 0, 0)), (0.2, (255, 255, 255)), (0.5, (255, 255, 255)), (0.62, (0, 0, 0)), (1, (0, 0, 0))]).convert('L')
    clouds = ImageChops.multiply(clouds, band).resize((w, h // 3)).resize(size, Image.BICUBIC)
    img.paste(Image.new('RGB', size, (120, 80, 120)), (0, 0), scale_mask(clouds, 0.55))
    # moon with halo
    mx, my, mr = int(w * 0.73), 124, 42
    glow = Image.new('L', size, 0)
    ImageDraw.Draw(glow).ellipse([mx - 140, my - 140, mx + 140, my + 140], fill=150)
    glow = glow.filter(ImageFilter.GaussianBlur(60))
    img.paste(Image.new('RGB', size, (255, 230, 190)), (0, 0), glow)
    moon = rounded(size, (mx - mr, my - mr, mx + mr, my + mr), mr)
    img.paste(vgradient(size, [(0, (255, 250, 232)), (1, (236, 214, 178))]), (0, 0), moon)
    craters = Image.new('L', size, 0)
    cd = ImageDraw.Draw(craters)
    for cx, cy, cr in ((-12, -10, 10), (14, 8, 8), (-4, 18, 6), (16, -18, 4)):
        cd.ellipse([mx + cx - cr, my + cy - cr, mx + cx + cr, my + cy + cr], fill=60)
    img.paste(Image.new('RGB', size, (190, 170, 150)), (0, 0),
              ImageChops.multiply(craters.filter(ImageFilter.GaussianBlur(2)), moon))
    # ridges, far to near, with mist between them
    mountains(img, h * 0.6, 68, (92, 58, 84), 3)
    mist = vgradient(size, [(0, (0, 0, 0)), (0.58, (0, 0, 0)), (0.72, (255, 255, 255)), (0.9, (0, 0, 0)), (1, (0, 0, 0))]).convert('L')
    img.paste(Image.new('RGB', size, (230, 150, 110)), (0, 0), scale_mask(mist, 0.3))
    mountains(img, h * 0.72, 52, (54, 34, 52), 7)
    castle(ImageDraw.Draw(img), int(w * 0.3), int(h * 0.6), (30, 20, 32), (255, 196, 100), 2)
    # the lit windows throw a little warm light around them
    windows = Image.new('L', size, 0)
    castle(ImageDraw.Draw(windows), int(w * 0.3), int(h * 0.6), 0, 255, 2)
    img.paste(Image.new('RGB', size, (255, 150, 50)), (0, 0), scale_mask(windows.filter(ImageFilter.GaussianBlur(6)), 0.8))
    castle(ImageDraw.Draw(img), int(w * 0.3), int(h * 0.6), None, (255, 214, 130), 2)
    # windows glow softly
    mountains(img, h * 0.86, 36, (22, 15, 24), 11, rough=0.6)
    return img


def gold_ring(mask, width):
    """The band of a mask's edge, `width` pixels inwards."""
    inner = mask.filter(ImageFilter.MinFilter(2 * width + 1))
    return ImageChops.subtract(mask, inner)


def frame_rect(img, box, radius, thickness=2, glow=True):
    """Gold trim around a box, with a dark inner line and an optional glow."""
    size = img.size
    outer = rounded(size, (box[0] - thickness, box[1] - thickness, box[2] + thickness, box[3] + thickness), radius + thickness)
    inner = rounded(size, box, radius)
    ring = ImageChops.subtract(outer, inner)
    if glow:
        halo = ImageChops.subtract(outer.filter(ImageFilter.GaussianBlur(5)), inner)   # outside the box only
        img.paste(Image.new('RGB', size, (0, 0, 0)), (0, 0), scale_mask(halo, 0.55))
    bevel = vgradient(size, [(0, GOLD_LIGHT), (0.5, GOLD), (1, GOLD_DARK)])
    img.paste(bevel, (0, 0), ring)


def make_background():
    shape = window_shape()
    img = stone((W, H), 1, (14, 11, 10), (74, 60, 48))

    # leather lower panel
    leather = stone((W, H), 40, (24, 14, 10), (70, 42, 28))
    lower = rounded((W, H), (62, 440, 787, 598), 14)
    img.paste(leather, (0, 0), lower)
    stitch = Image.new('L', (W, H), 0)
    sd = ImageDraw.Draw(stitch)
    for x in range(74, 776, 9):
        sd.line([(x, 447), (x + 4, 447)], fill=150)
        sd.line([(x, 591), (x + 4, 591)], fill=150)
    for y in range(452, 588, 9):
        sd.line([(68, y), (68, y + 4)], fill=150)
        sd.line([(781, y), (781, y + 4)], fill=150)
    img.paste(Image.new('RGB', (W, H), (176, 138, 84)), (0, 0), stitch)

    # crest: darker medallion and the title
    crest = Image.new('L', (W, H), 0)
    ImageDraw.Draw(crest).ellipse([272, 46, 576, 226], fill=255)
    crest = crest.filter(ImageFilter.GaussianBlur(2))
    img.paste(stone((W, H), 90, (18, 12, 14), (60, 40, 40)), (0, 0), ImageChops.multiply(crest, Image.new('L', (W, H), 255)))
    title_font = font(LATIN_BOLD, 44)
    tm = text_mask((W, H), (424, 112), 'Korvale Vestra', title_font)
    shadow = tm.filter(ImageFilter.GaussianBlur(3))
    img.paste(Image.new('RGB', (W, H), (0, 0, 0)), (2, 3), shadow)
    glow = tm.filter(ImageFilter.GaussianBlur(9))
    img.paste(Image.new('RGB', (W, H), (230, 140, 40)), (0, 0), scale_mask(glow, 0.6))
    img.paste(vgradient((W, H), [(0, GOLD_LIGHT), (0.15, GOLD_LIGHT), (0.19, GOLD), (0.22, GOLD_DARK), (1, GOLD_DARK)]), (0, 0), tm)
    sub = text_mask((W, H), (424, 146), 'R E A L M   O F   E M B E R S', font(LATIN, 11))
    img.paste(Image.new('RGB', (W, H), (190, 160, 110)), (0, 0), sub)

    # the scene window
    sbox = (72, 170, 777, 398)
    sc = scene((sbox[2] - sbox[0], sbox[3] - sbox[1]))
    smask = rounded((W, H), sbox, 12)
    full = Image.new('RGB', (W, H))
    full.paste(sc, sbox[:2])
    img.paste(full, (0, 0), smask)
    inset = ImageChops.subtract(smask, smask.filter(ImageFilter.MinFilter(9)).filter(ImageFilter.GaussianBlur(5)))
    img.paste(Image.new('RGB', (W, H), (0, 0, 0)), (0, 0), scale_mask(inset, 0.7))
    frame_rect(img, sbox, 12, 3)

    # title strip with the close and minimise buttons
    strip = rounded((W, H), (700, 141, 796, 166), 6)
    img.paste(Image.new('RGB', (W, H), (20, 14, 12)), (0, 0), scale_mask(strip, 0.8))
    frame_rect(img, (752, 144, 793, 163), 5, 1, glow=False)

    # link plaque under the scene
    frame_rect(img, (352, 410, 497, 437), 8, 2)
    plaque = rounded((W, H), (352, 410, 497, 437), 8)
    img.paste(stone((W, H), 77, (20, 14, 10), (48, 34, 24)), (0, 0), plaque)

    # troughs of the two bars, the status line and the Full check place
    for y in (468, 500):
        frame_rect(img, (94, y, 755, y + 18), 3, 1)
    status = rounded((W, H), (90, 513, 632, 534), 4)
    img.paste(Image.new('RGB', (W, H), (12, 8, 6)), (0, 0), scale_mask(status, 0.55))
    frame_rect(img, (634, 518, 755, 534), 3, 1, glow=True)

    # plinth of the Start button
    plinth = rounded((W, H), (330, 540, 520, 596), 12)
    img.paste(Image.new('RGB', (W, H), (10, 6, 4)), (0, 0), scale_mask(plinth.filter(ImageFilter.GaussianBlur(4)), 0.7))
    frame_rect(img, (340, 543, 510, 591), 10, 2)
    ember = Image.new('L', (W, H), 0)
    ImageDraw.Draw(ember).ellipse([330, 548, 520, 600], fill=120)
    img.paste(Image.new('RGB', (W, H), (200, 110, 30)), (0, 0), scale_mask(ember.filter(ImageFilter.GaussianBlur(16)), 0.35))
    frame_rect(img, (346, 549, 504, 585), 8, 1, glow=False)

    # vignette, then the gold rim along the whole outline
    vig = Image.new('L', (W, H), 0)
    ImageDraw.Draw(vig).ellipse([-120, -40, W + 120, H + 120], fill=255)
    vig = vig.filter(ImageFilter.GaussianBlur(90))
    img = Image.composite(img, Image.new('RGB', (W, H), (0, 0, 0)), vig.point(lambda v: 170 + v * 85 // 255))
    rim = gold_ring(shape.point(lambda v: 255 if v > 127 else 0), 3).filter(ImageFilter.GaussianBlur(0.6))
    img.paste(vgradient((W, H), [(0, GOLD_LIGHT), (0.4, GOLD), (1, GOLD_DARK)]), (0, 0), rim)
    inner = gold_ring(shape.point(lambda v: 255 if v > 127 else 0).filter(ImageFilter.MinFilter(9)), 1)
    img.paste(Image.new('RGB', (W, H), (120, 90, 40)), (0, 0), scale_mask(inner, 0.7))

    # soft outer shadow around the opaque shape
    shadow = shape.filter(ImageFilter.MaxFilter(9)).filter(ImageFilter.GaussianBlur(8))
    alpha = ImageChops.lighter(shape, scale_mask(shadow, 0.55))
    rgba = Image.composite(img, Image.new('RGB', (W, H), (0, 0, 0)), shape).convert('RGBA')
    rgba.putalpha(alpha)
    return rgba


# ------------------------------------------------------------ button faces

def start_frame(state, k, label, arabic):
    """Frame k of a Start face: a gold plate with an engraved word and, when
    enabled, a shimmer sweeping across it."""
    w, h = 158, 36
    t = k / FRAMES
    if state == 'dis':
        top, mid, bot = (120, 112, 100), (84, 78, 70), (46, 42, 38)
    elif state == 'over':
        top, mid, bot = (255, 236, 170), (232, 182, 84), (134, 86, 26)
    else:
        top, mid, bot = (246, 214, 140), (204, 156, 66), (110, 70, 22)
    plate = vgradient((w, h), [(0, top), (0.45, mid), (1, bot)])
    alpha = rounded((w, h), (1, 1, w - 1, h - 1), 9)
    # bevel: light top edge, dark bottom edge, dark outline
    outline = ImageChops.subtract(alpha, rounded((w, h), (2, 2, w - 2, h - 2), 8))
    hi = ImageChops.subtract(rounded((w, h), (3, 3, w - 3, h - 3), 7), rounded((w, h), (3, 4, w - 3, h - 3), 7))
    plate.paste((255, 246, 210) if state != 'dis' else (150, 144, 134), (0, 0), hi)
    plate.paste((40, 24, 8), (0, 0), outline)

    fnt = font(ARABIC, 17, True) if arabic else font(LATIN_BOLD, 22)
    tm = text_mask((w, h), (w / 2, h / 2 + (0 if arabic else 1)), label, fnt,
                   spacing=0 if arabic else 4)
    plate.paste((255, 244, 200) if state != 'dis' else (140, 134, 124), (0, 1), tm)   # emboss light
    ink = (54, 30, 6) if state != 'dis' else (36, 33, 30)
    plate.paste(ink, (0, 0), tm)

    if state != 'dis':
        # the text breathes with a faint ember glow
        pulse = 0.5 + 0.5 * math.sin(2 * math.pi * t)
        glow = tm.filter(ImageFilter.GaussianBlur(3))
        plate.paste((255, 150, 40), (0, 0), scale_mask(glow, (0.25 if state == 'up' else 0.45) * pulse))
        # a diagonal band of light travels left to right, then rests
        travel = min(1.0, t / 0.7)
        ease = travel * travel * (3 - 2 * travel)
        cx = -40 + ease * (w + 80)
        band = Image.new('L', (w, h), 0)
        bd = ImageDraw.Draw(band)
        width = 9 if state == 'up' else 12
        bd.polygon([(cx - width, h), (cx - width + 16, 0), (cx + width + 16, 0), (cx + width, h)], fill=255)
        bd.polygon([(cx + width + 7, h), (cx + width + 19, 0), (cx + width + 23, 0), (cx + width + 11, h)], fill=150)
        band = band.filter(ImageFilter.GaussianBlur(3.5))
        strength = 0.5 if state == 'up' else 0.7
        light = Image.new('RGB', (w, h), (255, 250, 225))
        plate = Image.composite(ImageChops.screen(plate, light), plate, scale_mask(band, strength))
        plate.paste(ink, (0, 0), scale_mask(tm, 0.5 * strength))   # the word stays legible under the light
        if state == 'over':
            # embers twinkle along the rim, each on its own beat
            sparks = Image.new('L', (w, h), 0)
            sd = ImageDraw.Draw(sparks)
            for i, (sx, sy) in enumerate(((14, 8), (40, 28), (70, 6), (98, 29), (126, 9), (146, 26))):
                level = max(0.0, math.sin(2 * math.pi * (t - i / 6.0))) ** 6
                if level > 0.02:
                    r = 1.5 + 3 * level
                    v = int(255 * level)
                    sd.line([(sx - r, sy), (sx + r, sy)], fill=v)
                    sd.line([(sx, sy - r), (sx, sy + r)], fill=v)
            plate.paste((236, 110, 20), (0, 0), scale_mask(sparks.filter(ImageFilter.GaussianBlur(1.6)), 0.9))
            plate.paste((255, 255, 240), (0, 0), sparks.filter(ImageFilter.GaussianBlur(0.5)))
        # sparkles on the engraving as the band passes
        spark = ImageChops.multiply(band.filter(ImageFilter.GaussianBlur(2)), tm)
        plate.paste((255, 255, 255), (0, 0), scale_mask(spark, 0.7))
    frame = plate.convert('RGBA')
    frame.putalpha(alpha)
    return frame


def encode_strip(frames):
    """The image-button frame strip: block 0 = frame 0 (with alpha); block k
    = colours of frame k XOR frame k-1, alpha unused (opaque)."""
    w, h = frames[0].size
    strip = Image.new('RGBA', (w, h * len(frames)))
    strip.paste(frames[0], (0, 0))
    for k in range(1, len(frames)):
        a = frames[k - 1].convert('RGB').tobytes()
        b = frames[k].convert('RGB').tobytes()
        delta = Image.frombytes('RGB', (w, h), bytes(x ^ y for x, y in zip(a, b))).convert('RGBA')
        strip.paste(delta, (0, k * h))
    return strip


def decode_strip(strip, count):
    """The reader's side, to prove the strip before it is written."""
    w, h = strip.size[0], strip.size[1] // count
    block0 = strip.crop((0, 0, w, h))
    alpha = block0.getchannel('A')
    colours = block0.convert('RGB').tobytes()
    frames = [colours]
    for k in range(1, count):
        delta = strip.crop((0, k * h, w, (k + 1) * h)).convert('RGB').tobytes()
        colours = bytes(x ^ y for x, y in zip(colours, delta))
        frames.append(colours)
    out = []
    for c in frames:
        f = Image.frombytes('RGB', (w, h), c).convert('RGBA')
        f.putalpha(alpha)
        out.append(f)
    return out


def fullcheck_face(state, label, arabic):
    w, h = 121, 16
    if state == 'dis':
        bg, rim, ink = (34, 30, 28), (90, 84, 76), (110, 104, 96)
    elif state == 'over':
        bg, rim, ink = (74, 40, 22), GOLD_LIGHT, (255, 232, 170)
    else:
        bg, rim, ink = (48, 28, 18), GOLD, (226, 190, 120)
    img = vgradient((w, h), [(0, lerp(bg, (255, 255, 255), 0.08)), (1, lerp(bg, (0, 0, 0), 0.3))])
    alpha = rounded((w, h), (0, 0, w, h), 4)
    ring = ImageChops.subtract(alpha, rounded((w, h), (1, 1, w - 1, h - 1), 3))
    img.paste(rim, (0, 0), ring)
    fnt = font(ARABIC, 10, True) if arabic else font(LATIN_BOLD, 11)
    tm = text_mask((w, h), (w / 2, h / 2), label, fnt, spacing=0 if arabic else 2)
    if state == 'over':
        img.paste((255, 160, 60), (0, 0), scale_mask(tm.filter(ImageFilter.GaussianBlur(2)), 0.6))
    img.paste(ink, (0, 0), tm)
    out = img.convert('RGBA')
    out.putalpha(alpha)
    return out


# ---------------------------------------------------------------- design art

def icon(size, draw, state):
    """A small glyph drawn 8x oversampled in the state's colour."""
    s = 8
    colour = {'up': GOLD, 'over': GOLD_LIGHT, 'down': (150, 108, 44), 'dis': (96, 90, 82)}[state]
    m = Image.new('L', (size[0] * s, size[1] * s), 0)
    draw(ImageDraw.Draw(m), s, size)
    m = m.resize(size, Image.LANCZOS)
    if state == 'down':   # pressed: one pixel lower, nothing wraps around
        shifted = Image.new('L', size, 0)
        shifted.paste(m.crop((0, 0, size[0], size[1] - 1)), (0, 1))
        m = shifted
    img = Image.new('RGBA', size, colour + (0,))
    if state == 'over':
        glow = m.filter(ImageFilter.GaussianBlur(1.2))
        img = Image.new('RGBA', size, (255, 170, 60, 0))
        img.putalpha(scale_mask(glow, 0.8))
        top = Image.new('RGBA', size, colour + (0,))
        top.putalpha(m)
        return Image.alpha_composite(img, top)
    img.putalpha(m)
    return img


def g_close(d, s, size):
    w, h = size[0] * s, size[1] * s
    d.line([(s, s), (w - s, h - s)], fill=255, width=2 * s)
    d.line([(w - s, s), (s, h - s)], fill=255, width=2 * s)


def g_min(d, s, size):
    w, h = size[0] * s, size[1] * s
    d.rectangle([s, h - 4 * s, w - s, h - 2 * s], fill=255)


def g_fb(d, s, size):
    w, h = size[0] * s, size[1] * s
    d.rounded_rectangle([0, 0, w - 1, h - 1], 3 * s, fill=255)
    fnt = ImageFont.truetype(LATIN_BOLD, 15 * s)
    d.text((w * 0.58, h * 0.62), 'f', font=fnt, fill=0, anchor='mm')


def g_globe(d, s, size):
    w, h = size[0] * s, size[1] * s
    r = min(w, h) / 2 - s
    cx, cy = w / 2, h / 2
    lw = int(1.3 * s)
    d.ellipse([cx - r, cy - r, cx + r, cy + r], outline=255, width=lw)
    d.ellipse([cx - r * 0.45, cy - r, cx + r * 0.45, cy + r], outline=255, width=lw)
    d.line([(cx - r, cy), (cx + r, cy)], fill=255, width=lw)
    d.line([(cx, cy - r), (cx, cy + r)], fill=255, width=lw)


def g_account(d, s, size):
    w, h = size[0] * s, size[1] * s
    d.ellipse([w * 0.28, h * 0.04, w * 0.72, h * 0.5], fill=255)
    d.pieslice([w * 0.04, h * 0.55, w * 0.96, h * 1.45], 180, 360, fill=255)


def g_discord(d, s, size):
    w, h = size[0] * s, size[1] * s
    d.rounded_rectangle([s, h * 0.12, w - s, h * 0.78], 4 * s, fill=255)
    d.polygon([(w * 0.3, h * 0.7), (w * 0.3, h * 0.98), (w * 0.55, h * 0.7)], fill=255)
    for x in (0.32, 0.5, 0.68):
        d.ellipse([w * x - 1.4 * s, h * 0.45 - 1.4 * s, w * x + 1.4 * s, h * 0.45 + 1.4 * s], fill=0)


def g_donate(d, s, size):
    w, h = size[0] * s, size[1] * s
    # a heart
    r = w * 0.22
    d.ellipse([w * 0.12, h * 0.1, w * 0.12 + 2 * r, h * 0.1 + 2 * r], fill=255)
    d.ellipse([w * 0.88 - 2 * r, h * 0.1, w * 0.88, h * 0.1 + 2 * r], fill=255)
    d.polygon([(w * 0.13, h * 0.42), (w * 0.5, h * 0.95), (w * 0.87, h * 0.42), (w * 0.5, h * 0.3)], fill=255)


def g_text(text, path, px, arabic=False):
    def draw(d, s, size):
        w, h = size[0] * s, size[1] * s
        d.rounded_rectangle([0, 0, w - 1, h - 1], 2 * s, outline=255, width=s)
        fnt = font(path, px * s, arabic)
        d.text((w / 2, h / 2), text, font=fnt, fill=255, anchor='mm')
    return draw


def bar_images():
    w, h = 661, 18
    bg = vgradient((w, h), [(0, (6, 4, 4)), (0.5, (20, 14, 12)), (1, (34, 24, 18))])
    tex = stone((w, h), 5, (0, 0, 0), (40, 30, 22))
    bg = Image.blend(bg, tex, 0.25)
    d = ImageDraw.Draw(bg)
    d.line([(0, 0), (w, 0)], fill=(0, 0, 0))
    d.line([(0, 1), (w, 1)], fill=(4, 2, 2))
    for x in range(0, w, 33):
        d.line([(x, 3), (x, h - 3)], fill=(30, 22, 16))     # faint notches

    fill = vgradient((w, h), [(0, (255, 222, 140)), (0.25, (246, 176, 62)), (0.6, (200, 100, 20)), (1, (104, 40, 8))])
    # slow molten waves along the bar
    wave = Image.new('L', (w, 1))
    wave.putdata([int(40 + 40 * math.sin(x / 23.0) * math.sin(x / 61.0 + 1.3)) for x in range(w)])
    wave = wave.resize((w, h))
    fill = Image.composite(Image.new('RGB', (w, h), (255, 238, 180)), fill,
                           ImageChops.multiply(wave, vgradient((w, h), [(0, (255,) * 3), (0.5, (90,) * 3), (1, (0,) * 3)]).convert('L')))
    d = ImageDraw.Draw(fill)
    d.line([(0, 1), (w, 1)], fill=(255, 244, 210))
    d.line([(0, h - 1), (w, h - 1)], fill=(60, 20, 4))

    pw, ph = 15, 18
    peak = Image.new('RGBA', (pw, ph), (255, 240, 190, 0))
    a = Image.new('L', (pw * 8, ph * 8), 0)
    ImageDraw.Draw(a).ellipse([pw * 8 * 0.2, 0, pw * 8 * 0.8, ph * 8], fill=255)
    a = a.resize((pw, ph), Image.LANCZOS).filter(ImageFilter.GaussianBlur(1.5))
    core = Image.new('L', (pw, ph), 0)
    ImageDraw.Draw(core).ellipse([6, 4, 9, 14], fill=255)
    peak.putalpha(ImageChops.lighter(scale_mask(a, 0.75), core.filter(ImageFilter.GaussianBlur(0.8))))
    return bg.convert('RGBA'), fill.convert('RGBA'), peak


def make_icon():
    s = 256
    img = Image.new('RGBA', (s, s), (0, 0, 0, 0))
    shield = rounded((s, s), (20, 20, s - 20, s - 20), 48)
    face = stone((s, s), 12, (20, 12, 10), (80, 52, 38)).convert('RGBA')
    face.putalpha(shield)
    img = Image.alpha_composite(img, face)
    ring = ImageChops.subtract(shield, rounded((s, s), (30, 30, s - 30, s - 30), 40))
    gold = vgradient((s, s), [(0, GOLD_LIGHT), (0.5, GOLD), (1, GOLD_DARK)]).convert('RGBA')
    gold.putalpha(ring)
    img = Image.alpha_composite(img, gold)
    tm = text_mask((s, s), (s / 2, s / 2 + 6), 'K', font(LATIN_BOLD, 170))
    glow = Image.new('RGBA', (s, s), (240, 140, 40, 0))
    glow.putalpha(scale_mask(tm.filter(ImageFilter.GaussianBlur(10)), 0.8))
    img = Image.alpha_composite(img, glow)
    gold = vgradient((s, s), [(0, GOLD_LIGHT), (0.5, GOLD), (1, GOLD_DARK)]).convert('RGBA')
    gold.putalpha(tm)
    return Image.alpha_composite(img, gold)


def save(img, *parts):
    path = os.path.join(OUT, *parts)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    img.save(path, optimize=True)


def main():
    if not SHAPING:
        print('warning: Pillow without raqm; Arabic captions will not be shaped', file=sys.stderr)
    save(make_background(), 'skin', '-1.png')

    languages = [(0, 'PLAY', 'FULL CHECK', False), (100, 'العب', 'فحص كامل', True)]
    for base, start, check, arabic in languages:
        for offset, state in ((50, 'dis'), (51, 'up'), (52, 'over')):
            save(fullcheck_face(state, check, arabic), 'skin', '%d.png' % (base + offset))
        # A disabled button does not animate: its face is one frame, so the
        # button keeps its size (a strip on show would size it to the strip).
        save(start_frame('dis', 0, start, arabic), 'skin', '%d.png' % (base + 53))
        for offset, state in ((54, 'up'), (55, 'over')):
            frames = [start_frame(state, k, start, arabic) for k in range(FRAMES)]
            strip = encode_strip(frames)
            again = decode_strip(strip, FRAMES)
            assert all(a.tobytes() == b.tobytes() for a, b in zip(again, frames)), 'strip does not decode'
            save(strip, 'skin', '%d.png' % (base + offset))

    glyphs = {'close': g_close, 'min': g_min, 'fb': g_fb, 'website': g_globe, 'account': g_account,
              'discord': g_discord, 'donate': g_donate,
              'eng': g_text('EN', LATIN_BOLD, 8), 'secondlang': g_text('ع', ARABIC, 10, True)}
    sizes = {'close': (9, 9), 'min': (9, 9), 'fb': (15, 16), 'website': (18, 16), 'account': (15, 16),
             'discord': (19, 16), 'donate': (20, 16), 'eng': (19, 12), 'secondlang': (19, 12)}
    for name, draw in glyphs.items():
        for state in ('up', 'over', 'down', 'dis'):
            if state == 'dis' and name not in ('eng', 'secondlang'):
                continue
            save(icon(sizes[name], draw, state), 'design', '%s_%s.png' % (name, state))
    bg, fill, peak = bar_images()
    save(bg, 'design', 'bar_bg.png')
    save(fill, 'design', 'bar_fill.png')
    save(peak, 'design', 'bar_peak.png')
    save(make_icon(), 'icon.png')


if __name__ == '__main__':
    main()

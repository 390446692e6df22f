#!/usr/bin/python3
"""Draws the top bar's small glyphs (16 x 16, transparent): the caller window, the dialer and
the guide. Run it again after a change: /usr/bin/python3 make_glyphs.py (Debian's, with Pillow)"""
import os
from PIL import Image, ImageDraw

HERE = os.path.dirname(os.path.abspath(__file__))


def canvas():
    img = Image.new("RGBA", (16, 16), (0, 0, 0, 0))
    return img, ImageDraw.Draw(img)


def caller():
    # A person on a card: the caller's details.
    img, d = canvas()
    d.rounded_rectangle((0, 2, 15, 13), radius=2, fill=(250, 246, 214), outline=(120, 100, 40))
    d.ellipse((3, 4, 7, 8), fill=(40, 80, 160))
    d.pieslice((1, 8, 9, 16), 180, 360, fill=(40, 80, 160))
    d.line((10, 5, 13, 5), fill=(120, 100, 40))
    d.line((10, 8, 13, 8), fill=(120, 100, 40))
    return img


def dialer():
    # A green handset over a key pad.
    img, d = canvas()
    for row in range(3):
        for col in range(3):
            x, y = 6 + col * 3, 7 + row * 3
            d.rectangle((x, y, x + 1, y + 1), fill=(70, 70, 70))
    d.line((1, 3, 4, 1), fill=(0, 120, 0), width=3)
    d.line((1, 3, 1, 7), fill=(0, 120, 0), width=3)
    d.line((1, 7, 4, 9), fill=(0, 120, 0), width=3)
    return img


def guide():
    # An open book.
    img, d = canvas()
    d.polygon([(1, 3), (7, 4), (7, 14), (1, 13)], fill=(255, 255, 255), outline=(30, 60, 130))
    d.polygon([(14, 3), (8, 4), (8, 14), (14, 13)], fill=(255, 255, 255), outline=(30, 60, 130))
    for y in (6, 8, 10):
        d.line((2, y, 6, y + 1), fill=(130, 130, 130))
        d.line((9, y + 1, 13, y), fill=(130, 130, 130))
    return img


for name, draw in (("caller", caller), ("dialer", dialer), ("guide", guide)):
    draw().save(os.path.join(HERE, name + ".png"))

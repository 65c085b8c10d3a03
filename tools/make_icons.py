#!/usr/bin/env python3
"""Draws the project's icons: the application icons (a ring on a dark disc)
into resources/Ravarid/, and the small toolbar, title-bar and widget icons
into resources/dark/ (light grey, for the dark style), the same shapes into
resources/light/ (dark grey, for the light style) and resources/Ravarid/
(hover and accent variants).

Pure standard library so it runs anywhere: python3 tools/make_icons.py
Shapes are described in unit coordinates (0..1, y down) and rasterised with
4x4 supersampling.
"""
import math
import os
import struct
import zlib

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources")
OUT = os.path.join(ROOT, "Ravarid")
DARK = os.path.join(ROOT, "dark")
LIGHT = os.path.join(ROOT, "light")

GREY = (200, 200, 200)
DISABLED = (100, 100, 100)
ORANGE = (240, 128, 32)
AMBER = (232, 176, 48)
# On the light style's pale background the greys swap roles; the accents stay.
LIGHT_STYLE = {GREY: (60, 60, 60), DISABLED: (160, 160, 160)}


def png_rgba(path, size, pixel):
    rows = bytearray()
    for y in range(size):
        rows.append(0)
        for x in range(size):
            rows.extend(pixel(x, y, size))

    def chunk(tag, data):
        c = struct.pack(">I", len(data)) + tag + data
        return c + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)

    data = b"\x89PNG\r\n\x1a\n"
    data += chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(bytes(rows), 9))
    data += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(data)


png = png_rgba


def icon_pixel(x, y, size):
    c = (size - 1) / 2.0
    r = math.hypot(x - c, y - c) / (size / 2.0)
    if r > 1.0:
        return (0, 0, 0, 0)
    edge = max(0.0, min(1.0, (1.0 - r) * size / 2.0))
    alpha = int(255 * edge)
    if 0.45 < r < 0.72:
        return (240, 128, 32, alpha)  # ring
    return (34, 38, 46, alpha)  # disc


def logo_pixel(x, y, size):
    return icon_pixel(x, y, size)


# ---- shapes: each is a function (x, y) -> bool in unit coordinates

def seg_dist(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy or 1e-9)
    t = max(0.0, min(1.0, t))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def line(ax, ay, bx, by, w):
    return lambda x, y: seg_dist(x, y, ax, ay, bx, by) <= w / 2


def ring(cx, cy, r, w):
    return lambda x, y: abs(math.hypot(x - cx, y - cy) - r) <= w / 2


def disc(cx, cy, r):
    return lambda x, y: math.hypot(x - cx, y - cy) <= r


def arc(cx, cy, r, w, start, end):
    """Ring part from angle start to end (degrees, counter-clockwise, y up)."""
    def inside(x, y):
        if abs(math.hypot(x - cx, y - cy) - r) > w / 2:
            return False
        a = math.degrees(math.atan2(cy - y, x - cx)) % 360
        s, e = start % 360, end % 360
        return s <= a <= e if s <= e else (a >= s or a <= e)
    return inside


def polygon(points):
    def inside(x, y):
        n, hit = len(points), False
        j = n - 1
        for i in range(n):
            xi, yi = points[i]
            xj, yj = points[j]
            if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                hit = not hit
            j = i
        return hit
    return inside


def rect(x0, y0, x1, y1):
    return lambda x, y: x0 <= x <= x1 and y0 <= y <= y1


def union(*shapes):
    return lambda x, y: any(s(x, y) for s in shapes)


def minus(shape, hole):
    return lambda x, y: shape(x, y) and not hole(x, y)


def draw(path, shape, colour, size=32, layers=None):
    """layers: list of (shape, colour) drawn in order over the first. A dark
    style icon is drawn for the light style too."""
    if os.path.dirname(path) == DARK:
        os.makedirs(LIGHT, exist_ok=True)
        restyle = lambda c: LIGHT_STYLE.get(c, c)
        draw_one(os.path.join(LIGHT, os.path.basename(path)), shape, restyle(colour), size,
                 [(s, restyle(c)) for s, c in (layers or [])])
    draw_one(path, shape, colour, size, layers)


def draw_one(path, shape, colour, size=32, layers=None):
    layers = [(shape, colour)] + (layers or [])
    n = 4

    def pixel(px, py, s):
        out = [0.0, 0.0, 0.0, 0.0]
        for shp, col in layers:
            cover = 0
            for sy in range(n):
                for sx in range(n):
                    if shp((px + (sx + 0.5) / n) / s, (py + (sy + 0.5) / n) / s):
                        cover += 1
            a = cover / (n * n)
            if a == 0:
                continue
            # "over" compositing
            ia = out[3] * (1 - a)
            ta = a + ia
            for k in range(3):
                out[k] = (col[k] * a + out[k] * ia) / ta
            out[3] = ta
        return (int(out[0] + 0.5), int(out[1] + 0.5), int(out[2] + 0.5), int(out[3] * 255 + 0.5))

    png_rgba(path, size, pixel)


# ---- the icons

def help_shape():
    return union(ring(0.5, 0.5, 0.40, 0.09),
                 arc(0.5, 0.40, 0.13, 0.09, -40, 190),
                 line(0.59, 0.50, 0.5, 0.56, 0.09),
                 line(0.5, 0.56, 0.5, 0.62, 0.09),
                 disc(0.5, 0.74, 0.055))


def advanced_shape():
    bars = [line(0.14, y, 0.86, y, 0.07) for y in (0.27, 0.5, 0.73)]
    knobs = [disc(x, y, 0.09) for x, y in ((0.34, 0.27), (0.66, 0.5), (0.44, 0.73))]
    return union(*(bars + knobs))


def close_shape():
    return union(line(0.22, 0.22, 0.78, 0.78, 0.11), line(0.78, 0.22, 0.22, 0.78, 0.11))


def triangle_down():
    return polygon([(0.15, 0.3), (0.85, 0.3), (0.5, 0.75)])


def triangle_up():
    return polygon([(0.15, 0.7), (0.85, 0.7), (0.5, 0.25)])


def box_outline():
    return minus(rect(0.1, 0.1, 0.9, 0.9), rect(0.2, 0.2, 0.8, 0.8))


def check_mark():
    return union(line(0.26, 0.52, 0.43, 0.7, 0.11), line(0.43, 0.7, 0.76, 0.3, 0.11))


def triangle_right():
    return polygon([(0.3, 0.15), (0.3, 0.85), (0.75, 0.5)])


def chevron_right():
    return union(line(0.38, 0.22, 0.64, 0.5, 0.11), line(0.64, 0.5, 0.38, 0.78, 0.11))


def chevron_down():
    return union(line(0.22, 0.38, 0.5, 0.64, 0.11), line(0.5, 0.64, 0.78, 0.38, 0.11))


def reset_shape():
    # A circular arrow turning back (counter-clockwise) with its head at the top.
    return union(arc(0.5, 0.54, 0.30, 0.11, 110, 400),
                 polygon([(0.30, 0.10), (0.52, 0.24), (0.30, 0.38)]))


def trash_shape():
    body = minus(polygon([(0.24, 0.30), (0.76, 0.30), (0.70, 0.88), (0.30, 0.88)]),
                 union(rect(0.39, 0.38, 0.44, 0.80), rect(0.56, 0.38, 0.61, 0.80)))
    lid = union(rect(0.16, 0.19, 0.84, 0.25), rect(0.40, 0.11, 0.60, 0.19))
    return union(body, lid)


def search_shape():
    return union(ring(0.42, 0.42, 0.24, 0.10), line(0.60, 0.60, 0.84, 0.84, 0.13))


def warning_triangle():
    return polygon([(0.5, 0.08), (0.95, 0.88), (0.05, 0.88)])


def warning_mark():
    return union(line(0.5, 0.34, 0.5, 0.60, 0.10), disc(0.5, 0.74, 0.06))


def folder_shape():
    tab = polygon([(0.10, 0.22), (0.40, 0.22), (0.48, 0.32), (0.10, 0.32)])
    return union(tab, rect(0.10, 0.30, 0.90, 0.80))


def take_shape():
    # A clapperboard: the board and its raised, striped clapper.
    board = rect(0.14, 0.42, 0.86, 0.84)
    clapper = minus(polygon([(0.12, 0.30), (0.82, 0.12), (0.85, 0.24), (0.15, 0.42)]),
                    union(polygon([(0.30, 0.30), (0.38, 0.26), (0.42, 0.36), (0.34, 0.38)]),
                          polygon([(0.54, 0.24), (0.62, 0.20), (0.66, 0.30), (0.58, 0.32)])))
    return union(board, clapper)


def plus_shape(cx, cy, r, w):
    return union(line(cx - r, cy, cx + r, cy, w), line(cx, cy - r, cx, cy + r, w))


def down_arrow(cx, top, bottom, w):
    return union(line(cx, top, cx, bottom - 0.10, w),
                 polygon([(cx - 0.15, bottom - 0.14), (cx + 0.15, bottom - 0.14), (cx, bottom)]))


def bell_shape():
    body = polygon([(0.30, 0.30), (0.70, 0.30), (0.74, 0.62), (0.86, 0.74), (0.14, 0.74), (0.26, 0.62)])
    return union(body, disc(0.5, 0.30, 0.20), disc(0.5, 0.84, 0.08), disc(0.5, 0.12, 0.05))


def menu_shape():
    return union(*[line(0.18, y, 0.82, y, 0.10) for y in (0.28, 0.5, 0.72)])


def play_shape():
    return polygon([(0.28, 0.16), (0.28, 0.84), (0.82, 0.5)])


def step_right_shape():
    return union(polygon([(0.22, 0.18), (0.22, 0.82), (0.62, 0.5)]), rect(0.66, 0.18, 0.78, 0.82))


def jump_right_shape():
    return union(polygon([(0.10, 0.20), (0.10, 0.80), (0.44, 0.5)]),
                 polygon([(0.42, 0.20), (0.42, 0.80), (0.76, 0.5)]), rect(0.78, 0.20, 0.90, 0.80))


def mirrored(shape):
    return lambda x, y: shape(1.0 - x, y)


def repeat_shape():
    return union(arc(0.5, 0.5, 0.30, 0.10, 20, 160), arc(0.5, 0.5, 0.30, 0.10, 200, 340),
                 polygon([(0.08, 0.40), (0.32, 0.40), (0.20, 0.58)]),
                 polygon([(0.68, 0.60), (0.92, 0.60), (0.80, 0.42)]))


def filmstrip_shape():
    strip = rect(0.18, 0.08, 0.82, 0.92)
    holes = union(*[rect(x, y, x + 0.08, y + 0.07) for x in (0.22, 0.70) for y in (0.14, 0.32, 0.50, 0.68, 0.84)])
    frames = union(rect(0.36, 0.14, 0.64, 0.46), rect(0.36, 0.54, 0.64, 0.86))
    return minus(strip, union(holes, frames))


def drag_shape():
    # Four arrows out of a centre: the item is being moved.
    heads = [polygon([(0.5, 0.06), (0.36, 0.22), (0.64, 0.22)]), polygon([(0.5, 0.94), (0.36, 0.78), (0.64, 0.78)]),
             polygon([(0.06, 0.5), (0.22, 0.36), (0.22, 0.64)]), polygon([(0.94, 0.5), (0.78, 0.36), (0.78, 0.64)])]
    return union(line(0.5, 0.2, 0.5, 0.8, 0.08), line(0.2, 0.5, 0.8, 0.5, 0.08), *heads)


def camera_shape():
    # A box camera on a stand seen from the side: body, lens, foot.
    return union(rect(0.12, 0.30, 0.66, 0.62), polygon([(0.66, 0.40), (0.90, 0.30), (0.90, 0.62), (0.66, 0.52)]),
                 line(0.39, 0.62, 0.39, 0.82, 0.08), line(0.24, 0.86, 0.54, 0.86, 0.08))


def helmet_shape():
    # A helmet with a small camera on its brow.
    dome = minus(disc(0.46, 0.58, 0.34), rect(0.0, 0.60, 1.0, 1.0))
    return union(dome, rect(0.10, 0.56, 0.82, 0.64), rect(0.62, 0.26, 0.90, 0.42))


def webcam_shape():
    # A round webcam on a clip.
    return union(minus(disc(0.5, 0.42, 0.30), disc(0.5, 0.42, 0.12)), disc(0.5, 0.42, 0.06),
                 line(0.5, 0.72, 0.5, 0.84, 0.08), line(0.28, 0.86, 0.72, 0.86, 0.08))


def force_plate_shape():
    # A plate in perspective with a force arrow standing on it.
    plate = polygon([(0.08, 0.72), (0.62, 0.72), (0.92, 0.56), (0.38, 0.56)])
    arrow = union(line(0.5, 0.18, 0.5, 0.52, 0.08), polygon([(0.5, 0.08), (0.38, 0.26), (0.62, 0.26)]))
    return union(plate, rect(0.08, 0.72, 0.62, 0.80), arrow)


def lock_shape(open_):
    # A padlock; the open one has its shackle lifted and swung to the right.
    body = rect(0.22, 0.46, 0.78, 0.88)
    if open_:
        shackle = union(arc(0.68, 0.30, 0.17, 0.08, 0, 180), line(0.85, 0.30, 0.85, 0.40, 0.08))
    else:
        shackle = union(arc(0.5, 0.36, 0.19, 0.08, 0, 180), line(0.31, 0.36, 0.31, 0.48, 0.08),
                        line(0.69, 0.36, 0.69, 0.48, 0.08))
    return union(minus(body, disc(0.5, 0.64, 0.06)), shackle)


def sine_shape():
    # One period of a sine wave over a base line: the chart of a curve.
    pts = [(0.12 + 0.76 * i / 24, 0.5 - 0.28 * math.sin(2 * math.pi * i / 24)) for i in range(25)]
    waves = [line(pts[i][0], pts[i][1], pts[i + 1][0], pts[i + 1][1], 0.08) for i in range(24)]
    return union(line(0.10, 0.86, 0.90, 0.86, 0.05), *waves)


def save_shape():
    # A floppy disk: body with a clipped corner, the shutter and the label.
    body = polygon([(0.14, 0.14), (0.74, 0.14), (0.86, 0.26), (0.86, 0.86), (0.14, 0.86)])
    holes = union(rect(0.30, 0.14, 0.66, 0.36), rect(0.26, 0.54, 0.74, 0.86))
    return union(minus(body, holes), rect(0.52, 0.18, 0.60, 0.32), rect(0.32, 0.62, 0.68, 0.66),
                 rect(0.32, 0.72, 0.68, 0.76))


def eye_shape(open_):
    # An almond outline with the pupil; the closed eye is the lower lid with lashes.
    upper = arc(0.5, 0.86, 0.50, 0.07, 55, 125)
    lower = arc(0.5, 0.14, 0.50, 0.07, 235, 305)
    if open_:
        return union(upper, lower, disc(0.5, 0.5, 0.14))
    lashes = union(line(0.32, 0.62, 0.26, 0.74, 0.06), line(0.5, 0.66, 0.5, 0.80, 0.06),
                   line(0.68, 0.62, 0.74, 0.74, 0.06))
    return union(lower, lashes)


def toggle_track():
    return union(rect(0.26, 0.32, 0.74, 0.68), disc(0.26, 0.5, 0.18), disc(0.74, 0.5, 0.18))


def toggle_knob(on):
    return disc(0.74 if on else 0.26, 0.5, 0.13)


def person_shape():
    # A standing figure: head, body and legs.
    return union(disc(0.5, 0.2, 0.1), line(0.5, 0.32, 0.5, 0.6, 0.12), line(0.5, 0.58, 0.36, 0.88, 0.1),
                 line(0.5, 0.58, 0.64, 0.88, 0.1), line(0.3, 0.42, 0.7, 0.42, 0.09))


def searching_shape():
    # The figure inside a dashed circle of search.
    dashes = union(*[arc(0.5, 0.5, 0.42, 0.06, a, a + 30) for a in range(0, 360, 45)])
    return union(dashes, disc(0.5, 0.34, 0.08), line(0.5, 0.44, 0.5, 0.62, 0.1),
                 line(0.5, 0.6, 0.4, 0.76, 0.08), line(0.5, 0.6, 0.6, 0.76, 0.08))


def scaling_shape():
    # The figure beside a double arrow of height.
    arrow = union(line(0.8, 0.14, 0.8, 0.86, 0.07), polygon([(0.68, 0.26), (0.8, 0.1), (0.92, 0.26)]),
                  polygon([(0.68, 0.74), (0.8, 0.9), (0.92, 0.74)]))
    return union(arrow, disc(0.4, 0.2, 0.1), line(0.4, 0.32, 0.4, 0.6, 0.12), line(0.4, 0.58, 0.27, 0.88, 0.1),
                 line(0.4, 0.58, 0.53, 0.88, 0.1), line(0.2, 0.42, 0.6, 0.42, 0.09))


def toolbar_icons():
    os.makedirs(DARK, exist_ok=True)
    os.makedirs(OUT, exist_ok=True)
    for name, shape in (("help", help_shape()), ("advanced", advanced_shape()), ("close", close_shape())):
        draw(os.path.join(DARK, name + ".png"), shape, GREY)
        draw(os.path.join(OUT, name + "-hover.png"), shape, ORANGE)
    draw(os.path.join(DARK, "spin-down.png"), triangle_down(), GREY)
    draw(os.path.join(DARK, "spin-up.png"), triangle_up(), GREY)
    # The arrows of a disabled spin box, in the style's disabled text colour.
    draw(os.path.join(OUT, "spin-down-disabled.png"), triangle_down(), DISABLED)
    draw(os.path.join(OUT, "spin-up-disabled.png"), triangle_up(), DISABLED)
    draw(os.path.join(DARK, "checkbox.png"), box_outline(), GREY, size=16)
    draw(os.path.join(DARK, "checkbox-checked.png"), box_outline(), GREY, size=16,
         layers=[(check_mark(), ORANGE)])
    draw(os.path.join(DARK, "spin-right.png"), triangle_right(), GREY)
    draw(os.path.join(DARK, "search.png"), search_shape(), GREY)
    draw(os.path.join(DARK, "warning.png"), warning_triangle(), AMBER, size=48,
         layers=[(warning_mark(), (40, 40, 40))])
    draw(os.path.join(DARK, "folder.png"), folder_shape(), GREY)
    draw(os.path.join(DARK, "take.png"), take_shape(), GREY)
    draw(os.path.join(DARK, "new_dir.png"), folder_shape(), GREY,
         layers=[(plus_shape(0.72, 0.66, 0.16, 0.10), ORANGE)])
    draw(os.path.join(DARK, "new_take.png"), take_shape(), GREY,
         layers=[(plus_shape(0.72, 0.68, 0.16, 0.10), ORANGE)])
    draw(os.path.join(DARK, "import_take.png"), take_shape(), GREY,
         layers=[(down_arrow(0.5, 0.46, 0.82, 0.10), ORANGE)])
    draw(os.path.join(DARK, "remote_take.png"), take_shape(), GREY,
         layers=[(union(arc(0.5, 0.84, 0.16, 0.07, 30, 150), arc(0.5, 0.84, 0.30, 0.07, 40, 140)), ORANGE)])
    draw(os.path.join(DARK, "bell.png"), bell_shape(), GREY)
    draw(os.path.join(DARK, "menu.png"), menu_shape(), GREY)
    draw(os.path.join(DARK, "play_fwd.png"), play_shape(), GREY)
    draw(os.path.join(DARK, "step_right.png"), step_right_shape(), GREY)
    draw(os.path.join(DARK, "step_left.png"), mirrored(step_right_shape()), GREY)
    draw(os.path.join(DARK, "jump_right.png"), jump_right_shape(), GREY)
    draw(os.path.join(DARK, "jump_left.png"), mirrored(jump_right_shape()), GREY)
    draw(os.path.join(DARK, "repeat.png"), repeat_shape(), GREY)
    draw(os.path.join(OUT, "filmstrip.png"), filmstrip_shape(), GREY)
    draw(os.path.join(OUT, "drag.png"), drag_shape(), GREY)
    draw(os.path.join(OUT, "reset.png"), reset_shape(), ORANGE)
    draw(os.path.join(OUT, "trash.png"), trash_shape(), GREY)
    draw(os.path.join(OUT, "add.png"), plus_shape(0.5, 0.5, 0.30, 0.12), GREY)
    draw(os.path.join(OUT, "closehelp.png"), chevron_right(), GREY)
    draw(os.path.join(OUT, "lock_closed.png"), lock_shape(False), GREY)
    draw(os.path.join(OUT, "lock_open.png"), lock_shape(True), GREY)
    draw(os.path.join(OUT, "sine.png"), sine_shape(), GREY)
    draw(os.path.join(OUT, "save.png"), save_shape(), GREY)
    draw(os.path.join(OUT, "advanced.png"), advanced_shape(), ORANGE)
    draw(os.path.join(OUT, "openhelp.png"), chevron_down(), GREY)
    draw(os.path.join(DARK, "camera.png"), camera_shape(), GREY)
    draw(os.path.join(DARK, "helmet.png"), helmet_shape(), GREY)
    draw(os.path.join(DARK, "webcam.png"), webcam_shape(), GREY)
    draw(os.path.join(DARK, "force_plate.png"), force_plate_shape(), GREY)
    # The tracking panel's actor rows: mode icons and the row buttons.
    draw(os.path.join(DARK, "eye_open.png"), eye_shape(True), GREY)
    draw(os.path.join(DARK, "eye_closed.png"), eye_shape(False), DISABLED)
    draw(os.path.join(OUT, "toggle-on.png"), toggle_track(), ORANGE, layers=[(toggle_knob(True), (250, 250, 250))])
    draw(os.path.join(OUT, "toggle-off.png"), toggle_track(), DISABLED,
         layers=[(toggle_knob(False), (200, 200, 200))])
    draw(os.path.join(OUT, "tracking.png"), person_shape(), (96, 200, 96))
    draw(os.path.join(OUT, "inactive.png"), person_shape(), DISABLED)
    draw(os.path.join(OUT, "searching.png"), searching_shape(), AMBER)
    # The post-processing queue's rows: a finished entry.
    draw(os.path.join(OUT, "finished.png"), check_mark(), (96, 200, 96))
    draw(os.path.join(OUT, "scaling.png"), scaling_shape(), (96, 200, 96))


if __name__ == "__main__":
    os.makedirs(OUT, exist_ok=True)
    for s in (16, 32, 48, 64):
        png(os.path.join(OUT, "icon%d.png" % s), s, icon_pixel)
    png(os.path.join(OUT, "logo.png"), 128, logo_pixel)
    toolbar_icons()

"""A scatter chart of bits per byte against compress speed (log scale), written as plain SVG.

One labelled point per compressor; the suite's programs and the system's compressors get their own
colour and marker, explained by a legend. Labels are placed greedily next to their points where they
overlap neither other labels nor points, with a thin leader line when pushed away.
"""

import math
from xml.sax.saxutils import escape

WIDTH, HEIGHT = 960, 620
LEFT, RIGHT, TOP, BOTTOM = 78, WIDTH - 24, 84, HEIGHT - 62
FONT = 11
CHAR_W = 6.3  # average advance of an 11 px sans-serif glyph, for label boxes

STYLE = {
    "ours": {"colour": "#1c5fa8", "text": "#174e8a", "legend": "this suite"},
    "peer": {"colour": "#d0521b", "text": "#a13d12", "legend": "system compressors"},
}


def _nice_step(span, most):
    for step in (0.05, 0.1, 0.2, 0.25, 0.5, 1.0, 2.0, 5.0):
        if span / step <= most:
            return step
    return 10.0


def _steps(lo_exp, hi_exp):
    return [m * 10.0 ** e for e in range(lo_exp, hi_exp + 1) for m in (1, 2, 5)]


def _speed_range(lowest, highest):
    """The axis runs between the 1-2-5 steps just outside the data (with a little margin)."""
    steps = _steps(math.floor(math.log10(lowest)) - 1, math.ceil(math.log10(highest)) + 1)
    lo = max(v for v in steps if v <= lowest * 0.92)
    hi = min(v for v in steps if v >= highest * 1.08)
    return lo, hi


def _speed_ticks(lo, hi):
    return [v for v in _steps(math.floor(math.log10(lo)), math.ceil(math.log10(hi)))
            if lo * 0.999 <= v <= hi * 1.001]


def _fmt_speed(v):
    return f"{v:.6g}"


def _overlap(a, b):
    w = min(a[2], b[2]) - max(a[0], b[0])
    h = min(a[3], b[3]) - max(a[1], b[1])
    return w * h if w > 0 and h > 0 else 0.0


def chart(points, title, subtitle=""):
    """points: list of (label, kind, speed MB/s, bits per byte), kind "ours" or "peer"."""
    points = [p for p in points if p[2] > 0]
    if not points:
        return ('<svg xmlns="http://www.w3.org/2000/svg" width="400" height="60">'
                '<text x="10" y="30">no results</text></svg>\n')
    speeds = [p[2] for p in points]
    bpbs = [p[3] for p in points]
    x_lo, x_hi = _speed_range(min(speeds), max(speeds))
    step = _nice_step(max(bpbs) - min(bpbs), 8)
    y_lo = math.floor(min(bpbs) / step) * step
    y_hi = math.ceil(max(bpbs) / step) * step
    if y_hi - y_lo < step:
        y_hi = y_lo + step
    # A little room above the highest point for its label.
    y_hi_plot = y_hi + (y_hi - y_lo) * 0.04
    y_lo_plot = y_lo - (y_hi - y_lo) * 0.04

    def px(speed):
        t = (math.log10(speed) - math.log10(x_lo)) / (math.log10(x_hi) - math.log10(x_lo))
        return LEFT + t * (RIGHT - LEFT)

    def py(bpb):
        t = (bpb - y_lo_plot) / (y_hi_plot - y_lo_plot)
        return BOTTOM - t * (BOTTOM - TOP)

    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{WIDTH}" height="{HEIGHT}" '
           f'viewBox="0 0 {WIDTH} {HEIGHT}" font-family="DejaVu Sans, Arial, Helvetica, sans-serif">',
           f'<rect width="{WIDTH}" height="{HEIGHT}" fill="white"/>',
           f'<text x="{LEFT}" y="28" font-size="17" font-weight="bold">{escape(title)}</text>']
    if subtitle:
        out.append(f'<text x="{LEFT}" y="48" font-size="12" fill="#444">{escape(subtitle)}</text>')

    # Grid and axes.
    out.append('<g stroke="#e2e2e2" stroke-width="1">')
    ticks_x = _speed_ticks(x_lo, x_hi)
    for v in ticks_x:
        x = px(v)
        out.append(f'<line x1="{x:.1f}" y1="{TOP}" x2="{x:.1f}" y2="{BOTTOM}"/>')
    ticks_y = []
    v = y_lo
    while v <= y_hi + 1e-9:
        ticks_y.append(round(v, 6))
        v += step
    for v in ticks_y:
        y = py(v)
        out.append(f'<line x1="{LEFT}" y1="{y:.1f}" x2="{RIGHT}" y2="{y:.1f}"/>')
    out.append('</g>')
    out.append(f'<rect x="{LEFT}" y="{TOP}" width="{RIGHT - LEFT}" height="{BOTTOM - TOP}" '
               'fill="none" stroke="#555"/>')
    out.append(f'<g font-size="{FONT}" fill="#333">')
    for v in ticks_x:
        out.append(f'<text x="{px(v):.1f}" y="{BOTTOM + 16}" text-anchor="middle">'
                   f'{_fmt_speed(v)}</text>')
    decimals = 0 if step >= 1 else (1 if step in (0.1, 0.2, 0.5) else 2)
    for v in ticks_y:
        out.append(f'<text x="{LEFT - 8}" y="{py(v) + 4:.1f}" text-anchor="end">'
                   f'{v:.{decimals}f}</text>')
    out.append('</g>')
    out.append(f'<text x="{(LEFT + RIGHT) / 2:.0f}" y="{HEIGHT - 22}" font-size="13" '
               'text-anchor="middle">compress speed, MB/s of CPU time (log scale)</text>')
    out.append(f'<text transform="translate(22,{(TOP + BOTTOM) / 2:.0f}) rotate(-90)" '
               'font-size="13" text-anchor="middle">bits per byte (lower is smaller)</text>')

    # Legend, above the plot on the right.
    lx = RIGHT - 330
    ly = TOP - 20
    out.append(f'<g font-size="12">')
    for i, kind in enumerate(("ours", "peer")):
        x = lx + i * 150
        out.append(_marker(kind, x, ly - 4))
        out.append(f'<text x="{x + 10}" y="{ly}">{STYLE[kind]["legend"]}</text>')
    out.append('</g>')

    # Points, then labels placed around them.
    placed = [(px(s), py(b), label, kind) for label, kind, s, b in points]
    boxes = [(x - 5, y - 5, x + 5, y + 5) for x, y, _, _ in placed]
    label_boxes = []
    marks, texts = [], []
    for x, y, label, kind in placed:
        marks.append(_marker(kind, x, y))
    order = sorted(range(len(placed)), key=lambda i: (placed[i][0], placed[i][1]))
    for i in order:
        x, y, label, kind = placed[i]
        w = CHAR_W * len(label) + 2
        h = FONT + 2
        best = None
        candidates = [(8, 0), (-8 - w, 0), (-w / 2, -13), (-w / 2, 13)]
        for k in range(1, 7):
            for dy in (-13 * k, 13 * k):
                candidates += [(8, dy), (-8 - w, dy)]
        for dx, dy in candidates:
            box = (x + dx, y + dy - h / 2, x + dx + w, y + dy + h / 2)
            if box[0] < LEFT + 2 or box[2] > RIGHT - 2 or box[1] < TOP + 2 or box[3] > BOTTOM - 2:
                continue
            cost = sum(_overlap(box, b) for b in label_boxes)
            cost += sum(_overlap(box, b) for j, b in enumerate(boxes) if j != i)
            if best is None or cost < best[0]:
                best = (cost, dx, dy, box)
            if cost == 0:
                break
        if best is None:
            best = (0, 8, 0, (x + 8, y - h / 2, x + 8 + w, y + h / 2))
        _, dx, dy, box = best
        label_boxes.append(box)
        colour = STYLE[kind]["text"]
        # A label pushed away from its point gets a leader to the nearest point of its box.
        nx = min(max(x, box[0]), box[2])
        ny = min(max(y, box[1]), box[3])
        if math.hypot(nx - x, ny - y) > 9:
            texts.append(f'<line x1="{x:.1f}" y1="{y:.1f}" x2="{nx:.1f}" y2="{ny:.1f}" '
                         f'stroke="{colour}" stroke-width="0.6" stroke-opacity="0.7"/>')
        texts.append(f'<text x="{box[0] + 1:.1f}" y="{box[3] - 3:.1f}" font-size="{FONT}" '
                     f'fill="{colour}">{escape(label)}</text>')
    out.extend(texts)
    out.extend(marks)
    out.append('</svg>')
    return "\n".join(out) + "\n"


def _marker(kind, x, y):
    colour = STYLE[kind]["colour"]
    if kind == "ours":
        return (f'<circle cx="{x:.1f}" cy="{y:.1f}" r="4.5" fill="{colour}" '
                'stroke="white" stroke-width="1"/>')
    return (f'<rect x="{x - 4.5:.1f}" y="{y - 4.5:.1f}" width="9" height="9" fill="{colour}" '
            f'stroke="white" stroke-width="1" transform="rotate(45 {x:.1f} {y:.1f})"/>')

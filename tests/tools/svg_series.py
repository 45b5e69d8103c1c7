#!/usr/bin/env python3
"""Reads a picture of orvane-records --plot as XML and prints what it shows, one
item a line, tab-separated: each series with its values, each gap mark, each
health line. Fails unless every series is a step over each interval of its
values, at the same intervals as every other series, on a scale (data-scale)
that draws a higher value higher, the same for every series of that scale."""
import sys
import xml.etree.ElementTree as ET

SVG = "{http://www.w3.org/2000/svg}"

root = ET.parse(sys.argv[1]).getroot()
if root.tag != SVG + "svg":
    sys.exit("not an SVG document: " + root.tag)
drawn = {}  # by scale: (name, value, x, y) of every point of every series
columns = None  # the steps' x, alike in every series
for element in root.iter():
    kind = element.get("class")
    if kind == "series":
        name = element.get("data-name")
        scale = element.get("data-scale")
        points = [tuple(map(float, p.split(","))) for p in element.get("points").split()]
        values = element.get("data-values").split()
        if len(points) != 2 * len(values):
            sys.exit("series %s: %d points, not two for each of %d values"
                     % (name, len(points), len(values)))
        for i in range(len(values)):
            (x0, y0), (x1, y1) = points[2 * i], points[2 * i + 1]
            if y0 != y1 or x1 <= x0:
                sys.exit("series %s: value %d is not a step from left to right" % (name, i))
            if i > 0 and points[2 * i - 1][0] != x0:
                sys.exit("series %s: value %d does not start where the one before ends"
                         % (name, i))
        xs = [x for x, _ in points]
        if columns is not None and xs != columns:
            sys.exit("series %s: its steps lie at other times than the first series'" % name)
        columns = xs
        drawn.setdefault(scale, []).extend(
            (name, float(v), x, y) for v, (x, y) in zip(values, points[::2]))
        print("series\t%s\t%s" % (name, " ".join(values)))
    elif kind == "gap":
        print("gap\t%s\t%s\t%s" % (element.get("data-time"), element.get("data-missing"),
                                   element.get("data-sensor")))
    elif kind == "health":
        text = "".join(element.find(SVG + "title").itertext())
        print("health\t%s\t%s\t%s" % (element.get("data-time"), element.get("data-responding"), text))

# One scale for the series of each panel, higher values higher up:
# y = y0 - k * value, k > 0, to the 0.1 the points are written with.
for scale, points in drawn.items():
    low = min(points, key=lambda d: d[1])
    high = max(points, key=lambda d: d[1])
    k = (low[3] - high[3]) / (high[1] - low[1]) if high[1] > low[1] else 1.0
    if k <= 0:
        sys.exit("scale %s: a higher value is not drawn higher: %r, %r" % (scale, low, high))
    for name, value, x, y in points:
        if abs(y - (low[3] - k * (value - low[1]))) > 0.2:
            sys.exit("series %s: the point at x %g is drawn at y %g, not where its value %g lies"
                     % (name, x, y, value))

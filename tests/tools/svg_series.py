#!/usr/bin/env python3
"""Reads a picture of orvane-records --plot as XML and prints what it shows, one
item a line, tab-separated: each series with its values, each gap mark, each
health line."""
import sys
import xml.etree.ElementTree as ET

SVG = "{http://www.w3.org/2000/svg}"

root = ET.parse(sys.argv[1]).getroot()
if root.tag != SVG + "svg":
    sys.exit("not an SVG document: " + root.tag)
drawn = []  # (name, value, x, y) of every point of every series
columns = None  # the points' x, alike in every series
for element in root.iter():
    kind = element.get("class")
    if kind == "series":
        name = element.get("data-name")
        points = [tuple(map(float, p.split(","))) for p in element.get("points").split()]
        values = element.get("data-values").split()
        if len(points) != len(values):
            sys.exit("series %s: %d points, %d values" % (name, len(points), len(values)))
        xs = [x for x, _ in points]
        if any(b <= a for a, b in zip(xs, xs[1:])):
            sys.exit("series %s: the points do not go from left to right" % name)
        if columns is not None and xs != columns:
            sys.exit("series %s: its points lie at other times than the first series'" % name)
        columns = xs
        drawn += [(name, float(v), x, y) for v, (x, y) in zip(values, points)]
        print("series\t%s\t%s" % (name, " ".join(values)))
    elif kind == "gap":
        print("gap\t%s\t%s" % (element.get("data-time"), element.get("data-missing")))
    elif kind == "health":
        text = "".join(element.find(SVG + "text").itertext())
        print("health\t%s\t%s\t%s" % (element.get("data-time"), element.get("data-responding"), text))

# One scale for every series, higher values higher up: y = y0 - k * value, k > 0,
# to the 0.1 the points are written with.
if drawn:
    low = min(drawn, key=lambda d: d[1])
    high = max(drawn, key=lambda d: d[1])
    k = (low[3] - high[3]) / (high[1] - low[1]) if high[1] > low[1] else 1.0
    if k <= 0:
        sys.exit("a higher value is not drawn higher: %r, %r" % (low, high))
    for name, value, x, y in drawn:
        if abs(y - (low[3] - k * (value - low[1]))) > 0.2:
            sys.exit("series %s: the point at x %g is drawn at y %g, not where its value %g lies"
                     % (name, x, y, value))

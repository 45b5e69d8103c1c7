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
for element in root.iter():
    kind = element.get("class")
    if kind == "series":
        points = element.get("points").split()
        values = element.get("data-values").split()
        if len(points) != len(values):
            sys.exit("series %s: %d points, %d values" % (element.get("data-name"), len(points), len(values)))
        print("series\t%s\t%s" % (element.get("data-name"), " ".join(values)))
    elif kind == "gap":
        print("gap\t%s\t%s" % (element.get("data-time"), element.get("data-missing")))
    elif kind == "health":
        text = "".join(element.find(SVG + "text").itertext())
        print("health\t%s\t%s\t%s" % (element.get("data-time"), element.get("data-responding"), text))

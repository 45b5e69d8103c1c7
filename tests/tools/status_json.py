#!/usr/bin/env python3
"""Reads the status feed of orvane-host --status-json, one JSON object a line,
with Python's own parser, and prints every value of every line on a line of its
own, tab-separated: the line's number, the value's path (link.frames.0) and the
value as JSON. A line that is not one JSON object fails the read."""
import json
import sys


def walk(number, path, value):
    if isinstance(value, dict):
        for key, item in value.items():
            walk(number, path + [key], item)
    elif isinstance(value, list):
        for index, item in enumerate(value):
            walk(number, path + [str(index)], item)
    else:
        print(number, ".".join(path), json.dumps(value), sep="\t")


with open(sys.argv[1], "rb") as feed:
    text = feed.read().decode("utf-8")
if text and not text.endswith("\n"):
    sys.exit("the feed does not end with a whole line")
for number, line in enumerate(text.splitlines(), 1):
    item = json.loads(line)
    if not isinstance(item, dict):
        sys.exit("line %d is not an object" % number)
    walk(number, [], item)

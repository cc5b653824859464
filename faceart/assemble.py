#!/usr/bin/env python3
"""Builds the face art folder from the sources beside this script.

For every face state (open, collapsed, receiver) it renders the panel and each key picture with
rsvg-convert at 2.2 and 3.3 pixels per design unit, writes face.json (the layout and the picture
list), copies words.json, and writes one MANIFEST.sha256 over everything at the folder's root.
Key pictures are cropped to whole pixels of the panel's grid, so that they land exactly on it.
The output depends on the sources alone: two builds give the same bytes.

usage: assemble.py --rsvg-convert PROGRAM --out FOLDER
"""

import argparse
import concurrent.futures
import hashlib
import json
import math
import os
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ET

SOURCES = os.path.dirname(os.path.abspath(__file__))
STATES = ("open", "collapsed", "receiver")
SCALES = ((2.2, "2.2x"), (3.3, "3.3x"))
SVG = "http://www.w3.org/2000/svg"
XLINK = "http://www.w3.org/1999/xlink"

ET.register_namespace("", SVG)
ET.register_namespace("xlink", XLINK)


def fail(message):
    sys.exit("faceart: " + message)


def inner_xml(element):
    return "".join(ET.tostring(child, encoding="unicode") for child in element)


def load_drawings():
    """The key drawings of keys.svg by id: each a group drawn around the key's centre, with the
    margin its shadow or glow needs beyond the key (data-margin, design units)."""
    root = ET.parse(os.path.join(SOURCES, "keys.svg")).getroot()
    drawings = {}
    for group in root.iter("{%s}g" % SVG):
        name = group.get("id")
        if name and group.get("data-margin") is not None:
            drawings[name] = (ET.tostring(group, encoding="unicode"), float(group.get("data-margin")))
    return drawings


def shared_defs():
    root = ET.parse(os.path.join(SOURCES, "common.svg")).getroot()
    return "".join(ET.tostring(d, encoding="unicode") for d in root.findall("{%s}defs" % SVG))


def document(defs, content, box, size):
    x, y, w, h = box
    return ('<svg xmlns="%s" xmlns:xlink="%s" width="%d" height="%d" viewBox="%r %r %r %r">%s%s</svg>'
            % (SVG, XLINK, size[0], size[1], x, y, w, h, defs, content))


def pixel_box(left, top, right, bottom, scale):
    """The whole pixels of the panel's grid that cover a rectangle in design units."""
    x0 = math.floor(left * scale + 1e-9)
    y0 = math.floor(top * scale + 1e-9)
    x1 = math.ceil(right * scale - 1e-9)
    y1 = math.ceil(bottom * scale - 1e-9)
    return x0, y0, x1 - x0, y1 - y0


def plan_state(name, defs, drawings):
    """The face.json of one state and the drawings to render for it."""
    folder = os.path.join(SOURCES, name)
    with open(os.path.join(folder, "layout.json"), encoding="utf-8") as f:
        layout = json.load(f)
    with open(os.path.join(folder, "panel.svg"), encoding="utf-8") as f:
        panel = inner_xml(ET.fromstring(f.read()))

    width, height = layout["design"]
    files, renders, keys = [], [], {}

    for scale, label in SCALES:
        size = (round(width * scale), round(height * scale))
        file = "panel@%s.png" % label
        renders.append((name + "/" + file, document(defs, panel, (0, 0, size[0] / scale, size[1] / scale), size)))
        files.append({"file": file, "scale": label, "origin_px": [0, 0], "size_px": list(size), "role": "panel",
                      "key": "", "state": "", "context": "", "neighbour": "", "neighbour_state": ""})

    for key, entry in layout["keys"].items():
        w, h = entry.get("w", entry.get("size")), entry.get("h", entry.get("size"))
        cx, cy = entry["cx"], entry["cy"]
        keys[key] = {"cx": cx, "cy": cy, "w": w, "h": h, "kind": entry["kind"]}

        for state, drawing in entry.get("pictures", {}).items():
            if drawing not in drawings:
                fail("%s: key %s asks for the drawing %s, which keys.svg lacks" % (name, key, drawing))
            xml, margin = drawings[drawing]
            content = '<g transform="translate(%r %r)">%s</g>' % (cx, cy, xml)

            for scale, label in SCALES:
                x, y, pw, ph = pixel_box(cx - w / 2 - margin, cy - h / 2 - margin,
                                         cx + w / 2 + margin, cy + h / 2 + margin, scale)
                file = "%s-%s@%s.png" % (key, state, label)
                renders.append((name + "/" + file,
                                document(defs, content, (x / scale, y / scale, pw / scale, ph / scale), (pw, ph))))
                files.append({"file": file, "scale": label, "origin_px": [x, y], "size_px": [pw, ph], "role": "key",
                              "key": key, "state": state, "context": "", "neighbour": "", "neighbour_state": ""})

    face = {
        "face_design_units": [width, height],
        "layout_design_units": {"keys": keys, "wells": layout.get("wells", {}),
                                "trim_slots": layout.get("trim_slots", {})},
        "files": files,
    }
    return face, renders


def render(rsvg, out, job):
    path, svg = job
    subprocess.run([rsvg, "--format", "png", "--output", os.path.join(out, path)],
                   input=svg.encode("utf-8"), check=True)


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def main():
    parser = argparse.ArgumentParser(description="Builds the face art folder.")
    parser.add_argument("--rsvg-convert", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()

    defs, drawings = shared_defs(), load_drawings()
    out = os.path.abspath(args.out)
    shutil.rmtree(out, ignore_errors=True)
    jobs = []

    for name in STATES:
        os.makedirs(os.path.join(out, name))
        face, renders = plan_state(name, defs, drawings)
        jobs += renders
        with open(os.path.join(out, name, "face.json"), "w", encoding="utf-8", newline="\n") as f:
            json.dump(face, f, separators=(",", ":"))
            f.write("\n")
        shutil.copyfile(os.path.join(SOURCES, name, "words.json"), os.path.join(out, name, "words.json"))

    with concurrent.futures.ThreadPoolExecutor(max_workers=min(8, os.cpu_count() or 1)) as pool:
        for done in pool.map(lambda job: render(args.rsvg_convert, out, job), jobs):
            pass

    listed = sorted(os.path.relpath(os.path.join(folder, file), out)
                    for folder, _, files in os.walk(out) for file in files)
    # Written last: the build step's output, so an interrupted run builds again.
    with open(os.path.join(out, "MANIFEST.sha256"), "w", encoding="utf-8", newline="\n") as f:
        for path in listed:
            f.write("%s  assets/face/%s\n" % (sha256(os.path.join(out, path)), path))


if __name__ == "__main__":
    main()

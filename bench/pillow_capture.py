#!/usr/bin/python3
"""The capture pipeline done with Pillow, for comparison with capture_bench on the same shown frame:
grab the screen (Pillow's own XCB grab), Lanczos resize to 960x540, PNG (Pillow's defaults) of the
RGBA picture the agent encodes, base64. Prints the median of each stage in ms, and the PNG bytes.

    pillow_capture.py DISPLAY [runs]
"""
import base64
import io
import statistics
import sys
import time

from PIL import Image, ImageGrab


def main():
    display = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 30
    stages = {"grab": [], "scale": [], "png": [], "base64": [], "whole": []}
    png_bytes = 0
    for _ in range(runs + 3):  # the first three warm up
        t0 = time.perf_counter()
        shot = ImageGrab.grab(xdisplay=display).convert("RGBA")
        t1 = time.perf_counter()
        small = shot.resize((960, 540), Image.LANCZOS)
        t2 = time.perf_counter()
        out = io.BytesIO()
        small.save(out, "PNG")
        t3 = time.perf_counter()
        text = base64.b64encode(out.getvalue())
        t4 = time.perf_counter()
        for name, v in zip(stages, (t1 - t0, t2 - t1, t3 - t2, t4 - t3, t4 - t0)):
            stages[name].append(v * 1000)
        png_bytes = len(out.getvalue())
        assert text
    for name, values in stages.items():
        print(f"pillow {name:<8} {statistics.median(values[3:]):8.2f} ms")
    print(f"pillow png_bytes {png_bytes}")


main()

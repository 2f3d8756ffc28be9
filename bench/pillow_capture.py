#!/usr/bin/python3
"""The capture pipeline done with Pillow, for comparison with capture_bench --sample on the same
shown frame: grab the screen (Pillow's own XCB grab), Lanczos resize to 960x540, PNG (Pillow's
defaults) of the RGBA picture the agent encodes, the PNG written to a scratch file as the agent
writes its own, base64. One sample per process, as the agent's: one untimed round first, then after
the gap one timed round. Prints one line: milliseconds per stage, PNG bytes, page faults.

    pillow_capture.py DISPLAY [gap_ms]
"""
import base64
import io
import os
import resource
import sys
import tempfile
import time

from PIL import Image, ImageGrab


def one_round(display, scratch):
    t0 = time.perf_counter()
    shot = ImageGrab.grab(xdisplay=display).convert("RGBA")
    t1 = time.perf_counter()
    small = shot.resize((960, 540), Image.LANCZOS)
    t2 = time.perf_counter()
    out = io.BytesIO()
    small.save(out, "PNG")
    t3 = time.perf_counter()
    with open(scratch, "wb") as f:
        f.write(out.getbuffer())
    t4 = time.perf_counter()
    text = base64.b64encode(out.getvalue())
    t5 = time.perf_counter()
    assert text
    ms = lambda a, b: (b - a) * 1000
    return (ms(t0, t5), ms(t0, t1), ms(t1, t2), ms(t2, t3), ms(t4, t5)), len(out.getvalue())


def main():
    display = sys.argv[1]
    gap = (int(sys.argv[2]) if len(sys.argv) > 2 else 1000) / 1000
    with tempfile.TemporaryDirectory() as folder:
        scratch = os.path.join(folder, "capture.png")
        one_round(display, scratch)
        time.sleep(gap)
        faults = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
        (whole, grab, scale, png, b64), size = one_round(display, scratch)
        faults = resource.getrusage(resource.RUSAGE_SELF).ru_minflt - faults
    print(f"pillow whole {whole:.3f} grab {grab:.3f} scale {scale:.3f} png {png:.3f} base64 {b64:.3f} png_bytes {size}"
          f" page_faults {faults}")


main()

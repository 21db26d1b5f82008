#!/usr/bin/python3
"""Rewrites a FITS colour image stored by pixels (NAXIS1 = 3) as three planes
(NAXIS3 = 3), the layout every reader of colour FITS files understands.

    fits_planes.py IN.fit OUT.fit
"""
import sys

import numpy as np

CARD = 80
BLOCK = 2880


def main():
    src, dst = sys.argv[1], sys.argv[2]
    raw = open(src, "rb").read()
    cards = []
    pos = 0
    while True:
        card = raw[pos:pos + CARD].decode("ascii")
        pos += CARD
        cards.append(card)
        if card.startswith("END "):
            break
    start = (pos + BLOCK - 1) // BLOCK * BLOCK
    values = {c[:8].strip(): c[10:30].strip() for c in cards if c[8:10] == "= "}
    bitpix = int(values["BITPIX"])
    n1, n2, n3 = (int(values["NAXIS%d" % i]) for i in (1, 2, 3))
    if n1 != 3:
        sys.exit("%s: not a colour image stored by pixels" % src)
    dtype = {8: ">u1", 16: ">i2", 32: ">i4", -32: ">f4", -64: ">f8"}[bitpix]
    count = n1 * n2 * n3
    data = np.frombuffer(raw, dtype=dtype, count=count, offset=start).reshape(n3, n2, n1)
    planes = np.ascontiguousarray(data.transpose(2, 0, 1))
    axes = {"NAXIS1": n2, "NAXIS2": n3, "NAXIS3": 3}
    out = []
    for c in cards:
        key = c[:8].strip()
        if key in axes and c[8:10] == "= ":
            c = ("%-8s= %20d" % (key, axes[key])).ljust(CARD)
        out.append(c)
    header = "".join(out).encode("ascii")
    header += b" " * (-len(header) % BLOCK)
    body = planes.tobytes()
    body += b"\0" * (-len(body) % BLOCK)
    with open(dst, "wb") as f:
        f.write(header)
        f.write(body)


if __name__ == "__main__":
    main()

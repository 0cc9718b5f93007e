#!/usr/bin/env python3
"""Golden palettes of the median cut and the neural-net quantizer for one fixed small image,
computed by a plain transcription of the two algorithms (kept short so that it can be checked by
hand against their description), independent of the C++ code. The quantizer tests compare the
C++ palettes with the lists this prints; the lists are committed, so this only documents how
they were made.

The image: width 24, height 16, pixel (x, y) = red x*255 div 23, green y*255 div 15,
blue (x*3 + y*5 + (x*y) mod 17) mod 256."""

W, H = 24, 16
PIXELS = [(x * 255 // (W - 1), y * 255 // (H - 1), (x * 3 + y * 5 + (x * y) % 17) & 255)
          for y in range(H) for x in range(W)]


def cdiv(a, b):
    """Integer division truncating toward zero (as C does)."""
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


# ---- median cut ---------------------------------------------------------------------------------

def median_cut(pixels, n):
    total = len(pixels)
    cells = {}
    for r, g, b in pixels:
        key = (r >> 3, g >> 3, b >> 3)
        cells[key] = cells.get(key, 0) + 1

    def histograms(lo, hi):
        h = [[0] * 32 for _ in range(3)]
        for key, count in cells.items():
            if all(lo[a] <= key[a] < hi[a] for a in range(3)):
                for a in range(3):
                    h[a][key[a]] += count
        return h

    def stats(box):
        box["mean"] = [0.0, 0.0, 0.0]
        if box["count"] == 0:
            box["var"] = 0.0
            return
        var = 0.0
        for a in range(3):
            h = box["h"][a]
            s1 = sum(j * h[j] for j in range(box["lo"][a], box["hi"][a]))
            s2 = sum(j * j * h[j] for j in range(box["lo"][a], box["hi"][a]))
            mean = s1 / box["count"]
            box["mean"][a] = mean
            var += s2 - mean * mean * box["count"]
        box["var"] = var / total

    def shrink(box):
        for a in range(3):
            used = [j for j in range(32) if box["h"][a][j] != 0]
            if used:
                box["lo"][a], box["hi"][a] = used[0], used[-1] + 1

    def cut(box, a):
        lo, hi, c, m = box["lo"][a], box["hi"][a], box["count"], box["mean"][a]
        if hi - lo == 1:
            return None
        h = box["h"][a]
        start, end = round((lo + m) * 0.5), round((hi + m) * 0.5)
        s = sum(h[j] for j in range(lo, start))
        best, at, first = -1.0, start, c
        moment = 0.0
        for j in range(start, end + 1):
            s += h[j] if j < 32 else 0
            if s == c:
                break
            moment += h[j] * j / c
            score = s / (c - s) * (m - moment) ** 2
            if score > best:
                best, at, first = score, j, s
        one = {"lo": list(box["lo"]), "hi": list(box["hi"]), "count": first}
        two = {"lo": list(box["lo"]), "hi": list(box["hi"]), "count": c - first}
        one["hi"][a] = at + 1
        two["lo"][a] = at + 1
        if one["count"] == 0 or two["count"] == 0:
            return None
        one["h"] = histograms(one["lo"], one["hi"])
        two["h"] = [[box["h"][k][j] - one["h"][k][j] for j in range(32)] for k in range(3)]
        for part in (one, two):
            shrink(part)
            stats(part)
        return one, two

    first = {"lo": [0, 0, 0], "hi": [32, 32, 32], "count": total}
    first["h"] = histograms(first["lo"], first["hi"])
    stats(first)
    boxes = [first]
    while len(boxes) < n:
        best = None
        for k, box in enumerate(boxes):
            if box["var"] > 0 and (best is None or box["var"] > boxes[best]["var"]):
                best = k
        if best is None:
            break
        box = boxes[best]
        parts, scores = [], []
        for a in range(3):
            p = cut(box, a) if box["var"] != 0 and box["count"] != 0 else None
            parts.append(p)
            scores.append(p[0]["var"] + p[1]["var"] if p else 17523.6)
        chosen = None
        for a in range(3):
            others = [scores[o] for o in range(3) if o != a]
            if scores[a] < 17523.6 and (a == 2 or all(scores[a] <= o for o in others)):
                chosen = a
                break
        if chosen is None:
            box["var"] = 0.0
            continue
        boxes[best] = parts[chosen][0]
        boxes.append(parts[chosen][1])
    return [tuple(round(box["mean"][a]) * 8 for a in range(3)) for box in boxes]


# ---- neural net ---------------------------------------------------------------------------------

def neuquant(pixels, n, quality=-1):
    count = len(pixels)
    if quality >= 0:
        f = int((100 - quality) / 100 * 29) + 1
    elif count < 2000:
        f = 1
    else:
        f = min(max(round((count - 2000) * 13 / 148000 + 2), 1), 30)
    net = [[i * 4096 // n] * 3 for i in range(n)]  # blue, green, red
    freq = [65536 // n] * n
    bias = [0] * n
    radius = (n // 8) * 64
    length = count * 3
    samples = length // (3 * f)
    delta = max(samples // 100, 1)
    alpha = 1024
    alphadec = 30 + (f - 1) // 3

    def radpowers(alpha, rad):
        return [alpha * (((rad * rad - k * k) * 256) // (rad * rad)) for k in range(rad)]

    rad = radius >> 6
    if rad < 2:
        rad = 0
    radpower = radpowers(alpha, rad)
    step = 499 if length % 499 else 491 if length % 491 else 487 if length % 487 else 503
    pos = 0
    for i in range(samples):
        r, g, b = pixels[pos]
        target = (b << 4, g << 4, r << 4)
        bestd = bestbiasd = 1 << 40
        best = bestbias = -1
        for k in range(n):
            dist = sum(abs(net[k][c] - target[c]) for c in range(3))
            if dist < bestd:
                bestd, best = dist, k
            biasdist = dist - (bias[k] >> 12)
            if biasdist < bestbiasd:
                bestbiasd, bestbias = biasdist, k
            betafreq = freq[k] >> 10
            freq[k] -= betafreq
            bias[k] += betafreq << 10
        freq[best] += 64
        bias[best] -= 65536
        winner = bestbias
        for c in range(3):
            net[winner][c] -= cdiv((net[winner][c] - target[c]) * alpha, 1024)
        for k in range(1, rad):
            for j in (winner + k, winner - k):
                if 0 <= j < n:
                    for c in range(3):
                        net[j][c] -= cdiv((net[j][c] - target[c]) * radpower[k], 262144)
        if (i + 1) % delta == 0:
            alpha -= alpha // alphadec
            radius -= radius // 30
            rad = radius >> 6
            if rad < 2:
                rad = 0
            radpower = radpowers(alpha, rad)
        pos = (pos + step) % count
    return [tuple(min(255, (v + 8) >> 4) for v in neuron) for neuron in net]  # blue, green, red


def cpp(entries, order):
    """C++ TRGB initialisers ({blue, green, red})."""
    items = ["{%d, %d, %d}" % tuple(e[k] for k in order) for e in entries]
    return ",\n".join(", ".join(items[i:i + 6]) for i in range(0, len(items), 6))


if __name__ == "__main__":
    print("// median cut, 16 colours (TRGB: blue, green, red)")
    print(cpp(median_cut(PIXELS, 16), (2, 1, 0)))
    print("// neural net, 128 colours (TRGB: blue, green, red)")
    print(cpp(neuquant(PIXELS, 128), (0, 1, 2)))

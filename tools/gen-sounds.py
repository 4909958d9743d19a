#!/usr/bin/env python3
"""Synthesises the app's built-in interface sounds into Resources/Sounds/<name>.wav.

One short sound per name (22.05 kHz, mono, 16-bit PCM), made from sine partials, pitch glides and a little
deterministic noise, so the output is the same on every run. Usage: tools/gen-sounds.py [output folder]
"""
import math
import os
import struct
import sys
import wave

RATE = 22050
PEAK = 0.6  # headroom: interface sounds sit under whatever else plays


def note(name):
    """Frequency of a note such as "A4" or "C#6" (equal temperament, A4 = 440 Hz)."""
    steps = {"C": -9, "D": -7, "E": -5, "F": -4, "G": -2, "A": 0, "B": 2}
    semis = steps[name[0]]
    rest = name[1:]
    if rest.startswith("#"):
        semis += 1
        rest = rest[1:]
    elif rest.startswith("b"):
        semis -= 1
        rest = rest[1:]
    return 440.0 * 2 ** ((semis + 12 * (int(rest) - 4)) / 12)


class Track:
    def __init__(self, seconds):
        self.data = [0.0] * int(seconds * RATE)

    def add(self, start, samples):
        i0 = int(start * RATE)
        for i, v in enumerate(samples):
            if 0 <= i0 + i < len(self.data):
                self.data[i0 + i] += v


def envelope(n, attack=0.004, decay=None, release=0.02):
    """Attack ramp, then either exponential decay (time constant `decay`) or a flat hold, then a release ramp."""
    a = max(1, int(attack * RATE))
    r = max(1, int(release * RATE))
    out = []
    for i in range(n):
        t = i / RATE
        v = min(1.0, i / a)
        if decay:
            v *= math.exp(-t / decay)
        if i > n - r:
            v *= (n - i) / r
        out.append(v)
    return out


def tone(f0, seconds, f1=None, partials=((1, 1.0),), vibrato=(0, 0), amp=1.0, **env):
    """A tone gliding from f0 to f1 (exponentially), with harmonic partials and optional vibrato (rate, depth)."""
    n = int(seconds * RATE)
    f1 = f1 or f0
    env_v = envelope(n, **env)
    phase = 0.0
    out = []
    for i in range(n):
        t = i / RATE
        f = f0 * (f1 / f0) ** (i / max(1, n - 1))
        if vibrato[1]:
            f *= 1 + vibrato[1] * math.sin(2 * math.pi * vibrato[0] * t)
        phase += 2 * math.pi * f / RATE
        s = sum(a * math.sin(k * phase) for k, a in partials)
        out.append(amp * s * env_v[i])
    return out


def noise(seconds, amp=1.0, smooth=0.0, seed=1, **env):
    """White noise from a fixed linear congruential generator, optionally low-passed (smooth 0...1)."""
    n = int(seconds * RATE)
    env_v = envelope(n, **env)
    state = seed
    last = 0.0
    out = []
    for i in range(n):
        state = (1103515245 * state + 12345) & 0x7FFFFFFF
        white = state / 0x3FFFFFFF - 1.0
        last = smooth * last + (1 - smooth) * white
        out.append(amp * last * env_v[i])
    return out


BELL = ((1, 1.0), (2, 0.35), (3, 0.12), (4.2, 0.05))
WARM = ((1, 1.0), (2, 0.2), (3, 0.06))
BUZZ = ((1, 1.0), (3, 0.3), (5, 0.15), (7, 0.07))


def seq(notes, step, length, partials=BELL, decay=0.12, amp=1.0):
    """Notes one after another, each ringing on over the next."""
    total = step * (len(notes) - 1) + length
    track = Track(total)
    for i, name in enumerate(notes):
        track.add(i * step, tone(note(name), length, partials=partials, decay=decay, amp=amp))
    return track.data


def mix(seconds, *parts):
    track = Track(seconds)
    for start, samples in parts:
        track.add(start, samples)
    return track.data


SOUNDS = {
    "peek": lambda: seq(["E6", "A6"], 0.05, 0.09, decay=0.05),
    "open": lambda: tone(420, 0.18, 880, partials=WARM, decay=0.12, release=0.05),
    "close": lambda: tone(880, 0.18, 400, partials=WARM, decay=0.12, release=0.05),
    "hover": lambda: tone(1760, 0.04, partials=((1, 1.0),), decay=0.012, amp=0.5),
    "blip": lambda: tone(1250, 0.07, 1400, decay=0.03),
    "slap": lambda: mix(0.1, (0, noise(0.09, smooth=0.3, decay=0.025)), (0, tone(140, 0.09, 80, decay=0.03))),
    "annoyed": lambda: mix(0.24, (0, tone(330, 0.11, 310, partials=BUZZ, decay=0.08, amp=0.6)),
                           (0.11, tone(262, 0.13, 240, partials=BUZZ, decay=0.08, amp=0.6))),
    "dizzy": lambda: tone(700, 0.32, 500, vibrato=(11, 0.08), partials=WARM, decay=0.2, release=0.06),
    "greet": lambda: seq(["C5", "E5", "G5"], 0.07, 0.14, decay=0.09),
    "work": lambda: mix(0.16, (0, tone(660, 0.06, decay=0.02)), (0.08, tone(740, 0.07, decay=0.025))),
    "finish": lambda: seq(["G5", "B5", "D6", "G6"], 0.06, 0.18, decay=0.1),
    "error": lambda: mix(0.27, (0, tone(392, 0.13, partials=WARM, decay=0.09)),
                         (0.12, tone(370, 0.15, 330, partials=WARM, decay=0.1))),
    "approval": lambda: seq(["A5", "E6"], 0.11, 0.2, decay=0.12),
    "question": lambda: mix(0.26, (0, tone(note("D6"), 0.1, decay=0.06)),
                            (0.1, tone(note("A5"), 0.16, note("E6"), decay=0.09))),
    "approve": lambda: seq(["C6", "G6"], 0.06, 0.11, decay=0.06),
    "gulp": lambda: tone(520, 0.15, 180, partials=((1, 1.0), (2, 0.25)), decay=0.07),
    "tick": lambda: mix(0.03, (0, noise(0.02, smooth=0.1, decay=0.004, amp=0.6)),
                        (0, tone(2400, 0.02, decay=0.005, amp=0.5))),
    "send": lambda: mix(0.2, (0, noise(0.18, smooth=0.85, decay=0.08, attack=0.05, amp=0.8)),
                        (0.02, tone(600, 0.16, 1500, decay=0.07, amp=0.6))),
    "love": lambda: mix(0.3, (0, tone(note("E5"), 0.14, partials=WARM, decay=0.07)),
                        (0, tone(note("G#5"), 0.14, partials=WARM, decay=0.07, amp=0.6)),
                        (0.15, tone(note("E5"), 0.15, partials=WARM, decay=0.08)),
                        (0.15, tone(note("B5"), 0.15, partials=WARM, decay=0.08, amp=0.6))),
    "pop": lambda: tone(900, 0.06, 300, partials=((1, 1.0), (2, 0.15)), decay=0.02),
    "proud": lambda: seq(["G5", "C6", "E6"], 0.09, 0.16, partials=WARM, decay=0.1),
    "wink": lambda: tone(1300, 0.09, 2100, decay=0.04),
    "yawn": lambda: tone(520, 0.36, 260, vibrato=(5, 0.02), partials=WARM, attack=0.06, release=0.1),
    "attach": lambda: mix(0.16, (0, noise(0.015, decay=0.004, amp=0.5)), (0.015, tone(note("B6"), 0.14, decay=0.05))),
    "think": lambda: mix(0.26, (0, tone(220, 0.11, partials=WARM, decay=0.06, amp=0.7)),
                         (0.13, tone(247, 0.12, partials=WARM, decay=0.06, amp=0.7))),
    "search": lambda: mix(0.32, (0, tone(1320, 0.18, decay=0.05)), (0.14, tone(1320, 0.18, decay=0.05, amp=0.35))),
    "rate": lambda: seq(["C6", "D6", "E6", "G6"], 0.05, 0.11, decay=0.05),
    "sleep": lambda: seq(["E5", "C5", "G4"], 0.1, 0.16, partials=WARM, decay=0.12, amp=0.8),
    "greeting": lambda: seq(["G5", "E5", "A5", "D6"], 0.08, 0.15, decay=0.09),
}


# Frequent, incidental sounds sit lower than the rest.
LEVEL = {"hover": 0.5, "tick": 0.6, "peek": 0.8, "think": 0.8}


def write(path, samples, level=1.0):
    peak = max(1e-9, max(abs(s) for s in samples))
    scale = PEAK * level / peak
    frames = b"".join(struct.pack("<h", int(round(max(-1.0, min(1.0, s * scale)) * 32767))) for s in samples)
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(frames)


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "Resources", "Sounds")
    os.makedirs(out, exist_ok=True)
    for name, make in SOUNDS.items():
        samples = make()
        write(os.path.join(out, name + ".wav"), samples, LEVEL.get(name, 1.0))
        print(f"{name}.wav  {len(samples) / RATE * 1000:.0f} ms")


if __name__ == "__main__":
    main()

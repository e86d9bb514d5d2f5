#!/usr/bin/env python3
"""Writes src/integrals/shells/gaunt_tables.inc: the coupling coefficients

    G = sqrt(4 pi) * integral of S_{l1,i1} S_{l2,i2} S_{l3,i3} over the sphere

of real spherical harmonics (unit norm, associated Legendre functions without
the Condon-Shortley phase; i = 0 for m = 0, 2m-1 for cos(m phi), 2m for
sin(m phi)) for every sorted degree triple la <= lb <= lc <= 9.

The coefficients are computed exactly: the phi integral of three cos/sin
factors is a rational multiple of pi, the theta integral a rational number
(the product of three associated Legendre functions is a polynomial in
cos(theta) when the phi integral is nonzero), so G^2 is rational and G is
its signed square root, rounded to double at the end.

    tools/gen_gaunt_tables.py > src/integrals/shells/gaunt_tables.inc
"""
from fractions import Fraction
from functools import lru_cache
import math
import sys

import mpmath

LMAX = 9
mpmath.mp.dps = 40


@lru_cache(maxsize=None)
def legendre(l):
    """Coefficients (index = power of t) of the Legendre polynomial P_l."""
    p0, p1 = [Fraction(1)], [Fraction(0), Fraction(1)]
    if l == 0:
        return tuple(p0)
    for n in range(1, l):
        # (n+1) P_{n+1} = (2n+1) t P_n - n P_{n-1}
        nxt = [Fraction(0)] * (n + 2)
        for k, c in enumerate(p1):
            nxt[k + 1] += Fraction(2 * n + 1, n + 1) * c
        for k, c in enumerate(p0):
            nxt[k] -= Fraction(n, n + 1) * c
        p0, p1 = p1, nxt
    return tuple(p1)


@lru_cache(maxsize=None)
def legendre_deriv(l, m):
    """d^m/dt^m P_l(t)."""
    p = list(legendre(l))
    for _ in range(m):
        p = [k * p[k] for k in range(1, len(p))] or [Fraction(0)]
    return tuple(p)


def poly_mul(a, b):
    out = [Fraction(0)] * (len(a) + len(b) - 1)
    for i, x in enumerate(a):
        if x:
            for j, y in enumerate(b):
                out[i + j] += x * y
    return out


@lru_cache(maxsize=None)
def theta_integral(l1, m1, l2, m2, l3, m3):
    """Integral over t in [-1, 1] of P_l1^m1 P_l2^m2 P_l3^m3 (no phase),
    for m1 + m2 + m3 even: (1 - t^2)^((m1+m2+m3)/2) times the derivatives."""
    s = m1 + m2 + m3
    assert s % 2 == 0
    p = poly_mul(poly_mul(legendre_deriv(l1, m1), legendre_deriv(l2, m2)), legendre_deriv(l3, m3))
    # (1 - t^2)^(s/2)
    w = [Fraction(1)]
    for _ in range(s // 2):
        w = poly_mul(w, [Fraction(1), Fraction(0), Fraction(-1)])
    p = poly_mul(p, w)
    return sum(c * Fraction(2, k + 1) for k, c in enumerate(p) if k % 2 == 0)


def phi_factor(comps):
    """Integral over phi of the three factors divided by pi, exact.
    A factor is (m, kind): kind 0 constant, 1 cos(m phi), 2 sin(m phi)."""
    # Each factor as {frequency: complex coefficient} with Fractions (re, im).
    terms = {0: (Fraction(1), Fraction(0))}
    for m, kind in comps:
        if kind == 0:
            f = {0: (Fraction(1), Fraction(0))}
        elif kind == 1:
            f = {m: (Fraction(1, 2), Fraction(0)), -m: (Fraction(1, 2), Fraction(0))}
        else:  # sin = (e^{imx} - e^{-imx}) / 2i = -i/2 e^{imx} + i/2 e^{-imx}
            f = {m: (Fraction(0), Fraction(-1, 2)), -m: (Fraction(0), Fraction(1, 2))}
        nxt = {}
        for k1, (a, b) in terms.items():
            for k2, (c, d) in f.items():
                re, im = nxt.get(k1 + k2, (Fraction(0), Fraction(0)))
                nxt[k1 + k2] = (re + a * c - b * d, im + a * d + b * c)
        terms = nxt
    re, im = terms.get(0, (Fraction(0), Fraction(0)))
    assert im == 0
    return 2 * re  # the integral is 2 pi times the constant term


def norm2_times_pi(l, m):
    """N^2 pi for the harmonic of degree l and order m."""
    if m == 0:
        return Fraction(2 * l + 1, 4)
    return Fraction(2 * l + 1, 2) * Fraction(math.factorial(l - m), math.factorial(l + m))


def component(i):
    """(m, kind) of component index i."""
    if i == 0:
        return 0, 0
    m = (i + 1) // 2
    return m, 1 if i % 2 == 1 else 2


def gaunt_squared(ls, idx):
    """(sign, G^2) of one coefficient."""
    comps = [component(i) for i in idx]
    phi = phi_factor(comps)
    if phi == 0:
        return 0, Fraction(0)
    ms = [c[0] for c in comps]
    if sum(ms) % 2:
        return 0, Fraction(0)
    t = theta_integral(ls[0], ms[0], ls[1], ms[1], ls[2], ms[2])
    if t == 0:
        return 0, Fraction(0)
    # G = sqrt(4 pi) * N1 N2 N3 * (pi phi) * t,  N_k^2 = norm2_times_pi / pi
    r = 4 * phi * phi * t * t
    for l, m in zip(ls, ms):
        r *= norm2_times_pi(l, m)
    sign = 1 if phi * t > 0 else -1
    return sign, r


def to_double(r):
    v = mpmath.sqrt(mpmath.mpf(r.numerator) / r.denominator)
    return float(v)


def main():
    out = sys.stdout
    counts, firsts, vfirsts = [], [], []
    entries, values = [], []
    for lc in range(LMAX + 1):
        for lb in range(lc + 1):
            for la in range(lb + 1):
                n = la + lb * (lb + 1) // 2 + lc * (lc + 1) * (lc + 2) // 6
                assert n == len(counts)
                firsts.append(len(entries))
                vfirsts.append(len(values))
                count = 0
                seen = {}
                if (la + lb + lc) % 2 == 0 and lc <= la + lb:
                    for ic in range(2 * lc + 1):
                        for ib in range(2 * lb + 1):
                            for ia in range(2 * la + 1):
                                sign, g2 = gaunt_squared((la, lb, lc), (ia, ib, ic))
                                if sign == 0:
                                    continue
                                if g2 not in seen:
                                    seen[g2] = len(seen) + 1
                                    values.append(to_double(g2))
                                entries.append((ia, ib, ic, sign * seen[g2]))
                                count += 1
                counts.append(count)
    firsts.append(len(entries))
    vfirsts.append(len(values))

    out.write("// Generated by tools/gen_gaunt_tables.py: do not edit.\n")
    out.write("// Real-harmonic coupling coefficients of the sorted degree triples\n")
    out.write("// la <= lb <= lc <= 9, triple n = la + lb(lb+1)/2 + lc(lc+1)(lc+2)/6.\n")
    out.write(f"// {len(entries)} nonzero coefficients, {len(values)} distinct magnitudes.\n\n")
    out.write(f"constexpr int kGauntTriples = {len(counts)};\n")
    out.write(f"constexpr int kGauntEntries = {len(entries)};\n\n")
    out.write("// First entry of triple n (entries n .. first[n+1]-1).\n")
    out.write(f"constexpr int kGauntEntryFirst[{len(firsts)}] = {{\n")
    for k in range(0, len(firsts), 12):
        out.write("    " + ", ".join(str(x) for x in firsts[k:k + 12]) + ",\n")
    out.write("};\n\n// First magnitude of triple n.\n")
    out.write(f"constexpr int kGauntValueFirst[{len(vfirsts)}] = {{\n")
    for k in range(0, len(vfirsts), 12):
        out.write("    " + ", ".join(str(x) for x in vfirsts[k:k + 12]) + ",\n")
    out.write("};\n\n// (ia, ib, ic, v): v a signed 1-based index into the triple's magnitudes.\n")
    out.write(f"constexpr int kGauntEntries4[{len(entries)}][4] = {{\n")
    for k in range(0, len(entries), 6):
        out.write("    " + " ".join("{%d, %d, %d, %d}," % e for e in entries[k:k + 6]) + "\n")
    out.write("};\n\n")
    out.write(f"constexpr double kGauntValues[{len(values)}] = {{\n")
    for k in range(0, len(values), 3):
        out.write("    " + " ".join("%.17g," % v for v in values[k:k + 3]) + "\n")
    out.write("};\n")
    print(f"{len(entries)} entries, max per triple {max(counts)}, {len(values)} values",
          file=sys.stderr)


if __name__ == "__main__":
    main()

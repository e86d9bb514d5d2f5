#!/usr/bin/env python3
"""Writes src/models/nddo/sto_ng_tables.inc: the n-Gaussian expansions
(n = 2 ... 6) of the normalised Slater radial functions r^(N-1) exp(-r) of
every shell (N, l), l < N, N = 1 ... 7 for n <= 4 and N = 1 ... 6 for n = 5, 6,
at zeta = 1.

Each row is the normalised expansion R(r) = sum_k c_k r^l exp(-a_k r^2) of
largest overlap with the Slater function (angular factor of mean square 1,
so 4 pi int R^2 r^2 dr = 1). For fixed exponents the best coefficients solve
M c = b (M the primitive overlaps, b the overlaps with the Slater
function); the exponents maximise b^T M^-1 b. Each row is the best of the
maxima that Newton's method in ln a (analytic gradient, Hessian by
differences of the gradient, eigenvalues taken by magnitude) reaches in
60-digit arithmetic from the six best stretched even-tempered starts of a
coarse search (for two Gaussians also from the best point of a grid over
both exponents); maxima with nearly equal exponents (a singular M) are
rounding artefacts and are not taken. Gaussian-Slater overlaps are closed
forms: the integrals int_0^oo r^k exp(-r - a r^2) dr follow from erfc by a
recurrence in k. The rows are fitted in parallel (six processes, about 15
minutes).

Usage: tools/gen_sto_ng_tables.py [output path]
"""
import multiprocessing
import sys
from pathlib import Path

import mpmath as mp

mp.mp.dps = 60
FOUR_PI = 4 * mp.pi


def slater_integral(k, a):
    """int_0^oo r^k exp(-r - a r^2) dr by the recurrence J_(k+1) = (k J_(k-1) -
    J_k) / (2a) from J_0 = sqrt(pi/(4a)) exp(1/(4a)) erfc(1/(2 sqrt(a))) and
    J_1 = (1 - J_0) / (2a), in 100-digit arithmetic (the recurrence loses
    digits for small a)."""
    with mp.workdps(100):
        a = mp.mpf(a)
        j0 = mp.sqrt(mp.pi / (4 * a)) * mp.exp(1 / (4 * a)) * mp.erfc(1 / (2 * mp.sqrt(a)))
        j1 = (1 - j0) / (2 * a)
        if k == 0:
            return +j0
        for m in range(1, k):
            j0, j1 = j1, (m * j0 - j1) / (2 * a)
        return +j1


def gauss_overlap(l, s):
    """4 pi int r^(2l+2) exp(-s r^2) dr and its derivative in s."""
    g = mp.gamma(l + mp.mpf(3) / 2)
    v = FOUR_PI * g / (2 * s ** (l + mp.mpf(3) / 2))
    return v, -(l + mp.mpf(3) / 2) * v / s


def terms(N, l, alphas):
    """b (overlaps with the Slater function), db/da, M and dM/ds."""
    norm = mp.sqrt(FOUR_PI) * mp.power(2, N + mp.mpf(1) / 2) / mp.sqrt(mp.factorial(2 * N))
    k = N + l + 1
    b = [norm * slater_integral(k, a) for a in alphas]
    db = [-norm * slater_integral(k + 2, a) for a in alphas]
    n = len(alphas)
    M = mp.matrix(n, n)
    dM = mp.matrix(n, n)
    for i in range(n):
        for j in range(n):
            M[i, j], dM[i, j] = gauss_overlap(l, alphas[i] + alphas[j])
    return b, db, M, dM


def value_and_gradient(N, l, x):
    """Squared overlap O = b^T M^-1 b and dO/d(ln a)."""
    alphas = [mp.exp(t) for t in x]
    b, db, M, dM = terms(N, l, alphas)
    n = len(alphas)
    u = mp.lu_solve(M, mp.matrix(b))
    O = sum(b[i] * u[i] for i in range(n))
    g = []
    for j in range(n):
        s = sum(u[k] * dM[j, k] for k in range(n))
        g.append((2 * u[j] * db[j] - 2 * u[j] * s) * alphas[j])
    return O, g, u


def maximise(N, l, x):
    """Newton's method on the gradient with the Hessian's eigenvalues taken
    by magnitude (every step climbs, saddles are left), steps limited to 1
    in ln a, halved until the overlap does not fall."""
    n = len(x)
    for _ in range(400):
        O, g, _ = value_and_gradient(N, l, x)
        if max(abs(v) for v in g) < mp.mpf("1e-22"):
            break
        h = mp.mpf("1e-10")
        H = mp.matrix(n, n)
        for j in range(n):
            xp = list(x)
            xp[j] += h
            xm = list(x)
            xm[j] -= h
            gp = value_and_gradient(N, l, xp)[1]
            gm = value_and_gradient(N, l, xm)[1]
            for i in range(n):
                H[i, j] = (gp[i] - gm[i]) / (2 * h)
        for i in range(n):
            for j in range(i):
                H[i, j] = H[j, i] = (H[i, j] + H[j, i]) / 2
        E, V = mp.eigsy(H)
        scale = max(abs(E[i]) for i in range(n))
        step = [mp.mpf(0)] * n
        for k in range(n):
            proj = sum(V[i, k] * g[i] for i in range(n))
            lam = max(abs(E[k]), scale * mp.mpf("1e-12"))
            for i in range(n):
                step[i] += V[i, k] * proj / lam
        t = mp.mpf(1)
        limit = max(abs(v) for v in step)
        if limit > 1:
            t = 1 / limit
        xn = x
        while t >= mp.mpf("1e-30"):
            trial = [x[i] + t * step[i] for i in range(n)]
            try:
                if value_and_gradient(N, l, trial)[0] >= O:
                    xn = trial
                    break
            except ZeroDivisionError:
                pass
            t /= 2
        if xn is x:
            break
        x = xn
    return x


def starts(N, l, n, stretches, keep):
    """The best starts a0 r^j s^(j^2) (j = n-1-k) of a coarse search, by
    overlap, at most one per (r, s)."""
    found = []
    for s in stretches:
        for j in range(1, 14):
            ratio = 1 + mp.mpf(j) * 2 / 5
            best = None
            for i in range(-20, 11):
                a_last = mp.power(10, mp.mpf(i) / 5)
                x = [mp.log(a_last) + (n - 1 - k) * mp.log(ratio) + (n - 1 - k) ** 2 * mp.log(s)
                     for k in range(n)]
                try:
                    O = value_and_gradient(N, l, x)[0]
                except (ZeroDivisionError, ValueError):
                    continue
                if best is None or O > best[0]:
                    best = (O, x)
            if best is not None:
                found.append(best)
    found.sort(key=lambda t: t[0], reverse=True)
    return [x for _, x in found[:keep]]


def fit(N, l, n):
    """The best of the maxima reached from the six best starts of a coarse
    search over stretched even-tempered exponents."""
    def result(x):
        x = sorted(x, reverse=True)
        O, _, u = value_and_gradient(N, l, x)
        root = mp.sqrt(O)
        return [mp.exp(t) for t in x], [u[i] / root for i in range(n)], root

    stretches = [mp.mpf(v) for v in ("0.9", "0.95", "1", "1.05", "1.1")]
    best = None
    candidates = starts(N, l, n, stretches, 6)
    if n == 2:
        # Two exponents: also the best point of a grid over both.
        grid = []
        for i in range(-40, 20):
            for j in range(i + 1, 25):
                x = [mp.mpf(j) / 10 * mp.log(10), mp.mpf(i) / 10 * mp.log(10)]
                try:
                    grid.append((value_and_gradient(N, l, x)[0], x))
                except ZeroDivisionError:
                    pass
        candidates.append(max(grid, key=lambda t: t[0])[1])
    for x in candidates:
        try:
            trial = result(maximise(N, l, x))
        except ZeroDivisionError:
            continue
        # Nearly equal exponents make M singular and the overlap a rounding
        # artefact (it can pass 1): such a maximum is not taken.
        a = trial[0]
        if trial[2] > 1 or any(a[k] < mp.mpf("1.02") * a[k + 1] for k in range(n - 1)):
            continue
        if best is None or trial[2] > best[2]:
            best = trial
    return best


def fit_task(task):
    n, N, l = task
    mp.mp.dps = 60
    a, c, s = fit(N, l, n)
    assert s <= 1 + mp.mpf("1e-25"), (n, N, l, s)
    print(n, N, l, mp.nstr(s, 12), file=sys.stderr, flush=True)
    return task, ([float(v) for v in a], [float(v) for v in c], mp.nstr(s, 10))


def main():
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else (
        Path(__file__).resolve().parent.parent / "src/models/nddo/sto_ng_tables.inc")
    tasks = [(n, N, l) for n in range(2, 7) for N in range(1, (7 if n <= 4 else 6) + 1)
             for l in range(N)]
    # Rows are independent: fitted in parallel, the larger n first.
    with multiprocessing.Pool(6) as pool:
        rows = dict(pool.map(fit_task, sorted(tasks, reverse=True), chunksize=1))
    lines = ["// Generated by tools/gen_sto_ng_tables.py: n-Gaussian maximum-overlap",
             "// expansions of the normalised Slater functions at zeta = 1, rows (N, l) at",
             "// N (N - 1) / 2 + l, each row (a_0, c_0, a_1, c_1, ...), exponents decreasing,",
             "// coefficients normalised for 4 pi int R^2 r^2 dr = 1. Overlap in the comment."]
    for n in range(2, 7):
        top = 7 if n <= 4 else 6
        lines.append(f"constexpr double kStoRows{n}[{top * (top + 1) // 2}][{2 * n}] = {{")
        for N in range(1, top + 1):
            for l in range(N):
                a, c, s = rows[(n, N, l)]
                vals = []
                for k in range(n):
                    vals += [repr(a[k]), repr(c[k])]
                lines.append(f"    {{{', '.join(vals)}}}, // {N}{'spdfghi'[l]} {s}")
        lines.append("};")
    out.write_text("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()

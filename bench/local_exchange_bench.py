#!/usr/bin/env python3
"""Local-exchange RI-HF (pair fit, plain LEHF and robust LE2HF_N3) against
plain RI-HF on all-trans alkanes CnH2n+2 (cc-pVDZ with cc-pVDZ-JKFIT): CPU
seconds of the Fock builds per iteration ("Fock Matrix" timer over a fixed
number of iterations) and of the fit set-up ("Two-Center Fit" against the
fitted three-index integrals), with the growth exponents of the Fock build
from the three largest chains. CPU seconds, because the machine may be
shared. The runs stop after the iteration limit; only timers are read.

Figures (1 process, machine shared with builds), CPU s per Fock build:
C8 rihf 0.25, lehf 1.10, le2hf_n3 1.58; C16 rihf 2.60, lehf 10.55,
le2hf_n3 15.75; growth exponents (C8..C16) 3.38, 3.26, 3.32: the pair-fit
Fock build is four to six times the plain RI-HF one and grows as fast, so
there is no crossover up to C16.

Usage: bench/local_exchange_bench.py [build/talvero] [n1 n2 ...]"""
import math
import re
import sys

from bench_run import DEFAULT_EXE, run_output, timer as timer_of

EXE = sys.argv[1] if len(sys.argv) > 1 else DEFAULT_EXE
SIZES = [int(a) for a in sys.argv[2:]] or [2, 4, 8, 12, 16]
ITERATIONS = 4


def alkane(n):
    """All-trans zigzag chain in the xy plane (angstrom)."""
    cc, ch, th = 1.53, 1.09, math.radians(109.47)
    dx, dy = cc * math.sin(th / 2), cc * math.cos(th / 2)
    carbons = [(i * dx, dy if i % 2 else 0.0, 0.0) for i in range(n)]
    atoms = [(6,) + c for c in carbons]
    hy, hz = ch * math.cos(math.radians(54.75)), ch * math.sin(math.radians(54.75))
    for i, c in enumerate(carbons):
        s = 1 if i % 2 else -1
        atoms += [(1, c[0], c[1] + s * hy, hz), (1, c[0], c[1] + s * hy, -hz)]
    ex, ey = ch * math.sin(th / 2), ch * math.cos(th / 2)
    atoms.append((1, -ex, ey, 0.0))
    last = carbons[-1]
    atoms.append((1, last[0] + ex, last[1] + (ey if (n - 1) % 2 == 0 else -ey), 0.0))
    return atoms


def timer(out, name):
    """CPU seconds of the timer's last (summary) line."""
    return timer_of(out, name, 'cpu', 'last')


def run(theory, n):
    text = ('$system memory=3000 disk=-6000 $end\n'
            '$control task=energy theory=%s basis=cc-pVDZ $end\n'
            '$scf convergence=1e-8 iterations=%d $end\n'
            '$molecule units=a\n cartesian\n set = cc-pVDZ&cc-pVDZ-JKFIT\n' % (theory, ITERATIONS) +
            ''.join(' %d %.6f %.6f %.6f\n' % a for a in alkane(n)) + '$end\n')
    out, wall = run_output(EXE, text)
    passes = len(re.findall(r'\n +\d+ +-?\d+\.\d{10} ', out))
    fock = timer(out, 'Fock Matrix') / max(passes, 1)
    setup = timer(out, 'Coulomb-type Integrals') + timer(out, 'Two-Center Fit')
    return wall, fock, setup


THEORIES = ('rihf', 'lehf', 'le2hf_n3')
print('%-6s %5s |' % ('chain', 'atoms') +
      ''.join(' %9s %9s |' % (t + ' F/it', 'set-up') for t in THEORIES))
rows = []
for n in SIZES:
    r = [run(t, n) for t in THEORIES]
    rows.append((n, [x[1] for x in r]))
    print('C%-5d %5d |' % (n, 3 * n + 2) + ''.join(' %9.3f %9.2f |' % (x[1], x[2]) for x in r))
    sys.stdout.flush()
if len(rows) >= 3:
    (n1, f1), (n2, f2) = rows[-3], rows[-1]
    e = lambda a, b: math.log(b / a) / math.log(n2 / n1) if a > 0 and b > 0 else float('nan')
    print('growth exponent of the Fock build (C%d..C%d): ' % (n1, n2) +
          ', '.join('%s %.2f' % (t, e(a, b)) for t, a, b in zip(THEORIES, f1, f2)))

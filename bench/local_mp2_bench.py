#!/usr/bin/env python3
"""Local RI-MP2 (RILMP2) against canonical RI-MP2 (RIMP2) for linear alkanes
CnH2n+2 (cc-pVDZ with the cc-pVDZ-RI fit set, default thresholds): the wall
time of the correlation step (timers "Local RI-MP2 Calculation" and "RI-MP2
Calculation"), the recovered fraction of the RI-MP2 correlation energy, the
crossover and the scaling exponents between successive chain lengths.

Usage: bench/local_mp2_bench.py [build/talvero] [n1 n2 ...]  (default 10 20)

Recorded (one process, shared machine, 2026-12-18; correlation step seconds):
  C10H22  RI-MP2   1.6   local  14.5   recovery 99.662 %
  C20H42  RI-MP2  40.6   local 100.7   recovery 99.628 %
  C30H62  RI-MP2 284.3   local 358.1   recovery 99.61 %   (local run with
          LMP2_BENCH_DISK='disk=30 path=...': its reference SCF needs
          16169 MiB of scratch, more than the 16000 MiB memory store)
  exponents C10 -> C20 -> C30: RI-MP2 4.67, 4.80; local 2.80, 3.13;
  extrapolated crossover near C35. Before the pair-step work (2026-12-17)
  the local step took 29.6 s (C10) and 198.5 s (C20).
  Local step at C20 (C30) in s: pair iterations 50 (194) of which occupied
  coupling 15 (67), virtual Fock term 17 (57), descent update 14 (48),
  preconditioner 3 (11), symmetrisation 2 (12); pair integrals 10 (50),
  exchange diagonal 5 (21); the rest is the fit integrals, localisation and
  the three-index chain. C40 was not run: its scratch (about 30 GiB) and
  SCF time exceed what the shared machine leaves."""
import math
import os
import re
import sys

from bench_run import DEFAULT_EXE, run_output, timer_rows

EXE = sys.argv[1] if len(sys.argv) > 1 else DEFAULT_EXE
SIZES = [int(x) for x in sys.argv[2:]] or [10, 20]
# Scratch store of the runs; LMP2_BENCH_DISK='disk=40 path=/scratch' puts it
# in files for chains whose records exceed the memory store.
DISK = os.environ.get('LMP2_BENCH_DISK', 'disk=-16000')


def alkane(n):
    """Zigzag all-trans chain, C-C 1.53 A, C-H 1.09 A (angstrom)."""
    dx, dy = 1.53 * math.sin(math.radians(56)), 1.53 * math.cos(math.radians(56))
    atoms = []
    for k in range(n):
        c = (k * dx, (k % 2) * dy, 0.0)
        atoms.append((6,) + c)
        s = 1.0 if k % 2 else -1.0
        for z in (0.89, -0.89):
            atoms.append((1, c[0], c[1] + s * 0.63, z))
        if k == 0 or k == n - 1:
            atoms.append((1, c[0] + (1.0 if k else -1.0), c[1] - s * 0.43, 0.0))
    return atoms


def run(n, theory):
    text = ('$system memory=4000 %s $end\n' % DISK +
            '$control task=energy theory=%s basis=cc-pVDZ $end\n'
            '$scf convergence=1e-6 $end\n$molecule units=a\n cartesian\n'
            ' set = cc-pVDZ&cc-pVDZ-RI\n' % theory +
            ''.join(' %d %.6f %.6f %.6f\n' % a for a in alkane(n)) + '$end\n')
    out, wall = run_output(EXE, text)
    timer = 'Local RI-MP2 Calculation' if theory == 'rilmp2' else 'RI-MP2 Calculation'
    t = [w for _, w in timer_rows(out, timer)]
    e2 = re.findall(r'\n E2\s*=\s*(\S+)', out)
    if not t or not e2:
        tail = [l for l in out.splitlines() if l.strip()][-3:]
        print('      no result for C%d %s: %s' % (n, theory, ' | '.join(tail)))
        return None
    return wall, float(t[-1]), float(e2[-1])


print('%5s %8s %10s %10s %10s %16s %16s %9s' % ('chain', 'theory', 'wall', 'corr', 'ratio',
                                                  'E2', 'E2(RI-MP2)', 'recovery'))
prev = {}
for n in SIZES:
    res = {'rimp2': run(n, 'rimp2'), 'rilmp2': run(n, 'rilmp2')}
    ref = res['rimp2']
    for theory, r in res.items():
        if not r:
            continue
        w, t, e = r
        if theory == 'rilmp2' and ref:
            print('%5s %8s %10.2f %10.2f %10.2f %16.8f %16.8f %8.3f%%' % (
                'C%d' % n, theory, w, t, t / max(ref[1], 1e-9), e, ref[2], 100.0 * e / ref[2]))
        else:
            print('%5s %8s %10.2f %10.2f %10s %16.8f %16s %9s' % ('C%d' % n, theory, w, t, '', e, '', ''))
        if theory in prev:
            m, tm = prev[theory]
            print('      exponent C%d->C%d %s: %.2f' % (m, n, theory, math.log(t / tm) / math.log(n / m)))
        prev[theory] = (n, t)
    sys.stdout.flush()

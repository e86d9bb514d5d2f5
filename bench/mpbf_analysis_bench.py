#!/usr/bin/env python3
"""MPBF analysis (print=MPBF) of water clusters after their HF SCF, on the
given process counts: wall seconds of the "MPBF Analysis" timer and of its
phases (shell contractions, polarised Newton stage, projected sets), the
SCF time, and the parallel efficiency of the analysis against the first
process count. Goal: a 200-function molecule under 10 s.

Usage: bench/mpbf_analysis_bench.py [build/talvero] [n:basis ...]
(default 4:6-31G 8:6-31G 8:cc-pVDZ, that is 52, 104 and 192 functions;
TALVERO_BENCH_NP sets the process counts, default "1 2 4")."""
import os
import sys

from mbf_bench_support import FUNCTIONS, run_cluster, wall_of

HERE = os.path.dirname(os.path.abspath(__file__))
EXE = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, '..', 'build', 'talvero')
CASES = sys.argv[2:] or ['4:6-31G', '8:6-31G', '8:cc-pVDZ']
NPS = [int(x) for x in os.environ.get('TALVERO_BENCH_NP', '1 2 4').split()]
PHASES = ['MPBF Shell Contractions', 'MPBF Polarised Functions', 'MPBF Projected Sets']


def run(n, basis, np):
    wall, out = run_cluster(EXE, 'memory=2000 disk=-4000', 'MPBF', n, basis, np)
    return wall, wall_of(out, 'SCF Equations'), wall_of(out, 'MPBF Analysis'), \
        [wall_of(out, p) for p in PHASES]


print('%-20s %5s %3s %8s %8s %8s %6s  %s' %
      ('cluster', 'N', 'np', 'wall', 'SCF', 'MPBF', 'eff%', 'shells  polar  sets'))
for case in CASES:
    n, basis = case.split(':')
    n = int(n)
    first = None
    for np in NPS:
        wall, scf, mpbf, phases = run(n, basis, np)
        if first is None:
            first = (np, mpbf)
        eff = 100.0 * first[1] * first[0] / (np * mpbf) if mpbf > 0 else float('nan')
        print('%-20s %5d %3d %8.1f %8.1f %8.1f %6.0f  %s' %
              ('(H2O)%d %s' % (n, basis), n * FUNCTIONS.get(basis, 0), np, wall, scf, mpbf, eff,
               ' '.join('%6.1f' % p for p in phases)))
        sys.stdout.flush()

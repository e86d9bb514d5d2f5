#!/usr/bin/env python3
"""MBF projection analysis of water clusters against the converged SCF of
the same run, on 1, 2 and 4 processes: HF with print=MBF, the analysis time
is its "MBF Analysis" timer and the SCF time the "SCF Equations" timer (wall
seconds of the run summary); the phases of the analysis follow, and the
parallel efficiency of the analysis is t(1) / (np t(np)) (against the first
process count run).

Usage: bench/mbf_analysis_bench.py [build/talvero] [n:basis ...]
(default clusters: 8:STO-3G 8:6-31G 8:cc-pVDZ 16:cc-pVDZ 40:cc-pVDZ, that is
56, 104, 192, 384 and 960 functions; TALVERO_BENCH_NP sets the process
counts, default "1 2 4"; TALVERO_BENCH_SYSTEM the memory and disk words per
process, default "memory=4000 disk=-8000", which is too much for four
processes of the 960-function cluster on a 24 GB machine)."""
import os
import sys

from mbf_bench_support import FUNCTIONS, run_cluster, wall_of

HERE = os.path.dirname(os.path.abspath(__file__))
EXE = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, '..', 'build', 'talvero')
CASES = sys.argv[2:] or ['8:STO-3G', '8:6-31G', '8:cc-pVDZ', '16:cc-pVDZ', '40:cc-pVDZ']
NPS = [int(x) for x in os.environ.get('TALVERO_BENCH_NP', '1 2 4').split()]
SYSTEM = os.environ.get('TALVERO_BENCH_SYSTEM', 'memory=4000 disk=-8000')
PHASES = ['MBF Atomic Functions', 'MBF Contractions', 'MBF Class Energies',
          'MBF Span and Orthonormalisation', 'MBF Localisation', 'MBF Final Basis',
          # inside the contractions: the MBF energy's transforms (dealt over
          # the processes) and its orbital steps
          'MBF Energy Transforms', 'MBF Orbital Steps']


def run(n, basis, np):
    wall, out = run_cluster(EXE, SYSTEM, 'MBF', n, basis, np)
    return wall, wall_of(out, 'SCF Equations'), wall_of(out, 'MBF Analysis'), \
        [wall_of(out, p) for p in PHASES]


print('%-22s %5s %3s %8s %8s %8s %8s %6s  %s' %
      ('cluster', 'N', 'np', 'wall', 'SCF', 'MBF', 'MBF/SCF', 'eff%',
       ' '.join(p.split()[1][:6] for p in PHASES)))
for case in CASES:
    n, basis = case.split(':')
    n = int(n)
    one = None
    for np in NPS:
        wall, scf, mbf, phases = run(n, basis, np)
        if np == NPS[0]:
            one = (np, mbf)
        eff = 100.0 * one[1] * one[0] / (np * mbf) if mbf > 0 else float('nan')
        print('%-22s %5d %3d %8.1f %8.1f %8.1f %8.2f %6.0f  %s' %
              ('(H2O)%d %s' % (n, basis), n * FUNCTIONS.get(basis, 0), np, wall, scf, mbf,
               mbf / scf if scf > 0 else float('nan'), eff,
               ' '.join('%6.1f' % p for p in phases)))
        sys.stdout.flush()

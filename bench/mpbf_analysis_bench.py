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
import re
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
EXE = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, '..', 'build', 'talvero')
CASES = sys.argv[2:] or ['4:6-31G', '8:6-31G', '8:cc-pVDZ']
NPS = [int(x) for x in os.environ.get('TALVERO_BENCH_NP', '1 2 4').split()]
FUNCTIONS = {'STO-3G': 7, '6-31G': 13, 'cc-pVDZ': 24}
PHASES = ['MPBF Shell Contractions', 'MPBF Polarised Functions', 'MPBF Projected Sets']


def cluster(n):
    """n waters on a cubic lattice of 2.9 A, every other one turned about z."""
    side = 1
    while side ** 3 < n:
        side += 1
    atoms = []
    for k in range(n):
        i, j, l = k % side, (k // side) % side, k // (side * side)
        hx, hy = (0.0, 0.7572) if (i + j + l) % 2 == 0 else (0.7572, 0.0)
        x0, y0, z0 = 2.9 * i, 2.9 * j, 2.9 * l
        atoms += [(8, x0, y0, z0 + 0.1173), (1, x0 + hx, y0 + hy, z0 - 0.4692),
                  (1, x0 - hx, y0 - hy, z0 - 0.4692)]
    return atoms


def wall_of(out, name):
    found = re.findall(r' time: %s\s*:.*?(\S+)\n' % re.escape(name), out)
    return float(found[-1]) if found else float('nan')


def run(n, basis, np):
    text = ('$system memory=2000 disk=-4000 $end\n'
            '$control task=energy theory=hf basis=%s print=MPBF $end\n'
            '$scf convergence=1e-8 $end\n$molecule\n cartesian\n' % basis +
            ''.join(' %d %.6f %.6f %.6f\n' % a for a in cluster(n)) + '$end\n')
    with tempfile.NamedTemporaryFile('w', suffix='.inp', delete=False) as f:
        f.write(text)
    cmd = ([] if np == 1 else ['mpiexec', '-n', str(np)]) + [EXE, f.name]
    env = dict(os.environ, basis=os.path.join(HERE, '..', 'data', 'basis'))
    start = time.time()
    out = subprocess.run(cmd, capture_output=True, text=True, env=env).stdout
    wall = time.time() - start
    os.unlink(f.name)
    if 'mbf> Fa=' not in out:
        sys.exit('no MPBF analysis for (H2O)%d %s on %d:\n%s' % (n, basis, np, out[-3000:]))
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

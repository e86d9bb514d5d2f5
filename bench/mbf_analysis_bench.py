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
import re
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
EXE = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, '..', 'build', 'talvero')
CASES = sys.argv[2:] or ['8:STO-3G', '8:6-31G', '8:cc-pVDZ', '16:cc-pVDZ', '40:cc-pVDZ']
NPS = [int(x) for x in os.environ.get('TALVERO_BENCH_NP', '1 2 4').split()]
SYSTEM = os.environ.get('TALVERO_BENCH_SYSTEM', 'memory=4000 disk=-8000')
FUNCTIONS = {'STO-3G': 7, '6-31G': 13, 'cc-pVDZ': 24}
PHASES = ['MBF Atomic Functions', 'MBF Contractions', 'MBF Class Energies',
          'MBF Span and Orthonormalisation', 'MBF Localisation', 'MBF Final Basis',
          # inside the contractions: the MBF energy's transforms (dealt over
          # the processes) and its orbital steps
          'MBF Energy Transforms', 'MBF Orbital Steps']


def cluster(n):
    """n waters on a simple cubic lattice of 2.9 A, every other one turned
    by 90 degrees about z (angstrom)."""
    side = 1
    while side ** 3 < n:
        side += 1
    atoms = []
    for k in range(n):
        i, j, l = k % side, (k // side) % side, k // (side * side)
        x0, y0, z0 = 2.9 * i, 2.9 * j, 2.9 * l
        hx, hy = (0.0, 0.7572) if (i + j + l) % 2 == 0 else (0.7572, 0.0)
        atoms.append((8, x0, y0, z0 + 0.1173))
        atoms.append((1, x0 + hx, y0 + hy, z0 - 0.4692))
        atoms.append((1, x0 - hx, y0 - hy, z0 - 0.4692))
    return atoms


def wall_of(out, name):
    """Wall seconds of the last timer line of the name (the run summary)."""
    found = re.findall(r' time: %s\s*:.*?(\S+)\n' % re.escape(name), out)
    return float(found[-1]) if found else float('nan')


def run(n, basis, np):
    text = ('$system %s $end\n' % SYSTEM +
            '$control task=energy theory=hf basis=%s print=MBF $end\n'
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
        sys.exit('no MBF analysis for (H2O)%d %s on %d:\n%s' % (n, basis, np, out[-3000:]))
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

#!/usr/bin/env python3
"""Theory NDDO_N1 (the parallel set-up of the orthonormal basis over the
fitted terms: overlap and one-electron blocks dealt by atoms, the
orthonormalising transformation, the Fock matrix of the reference density
and its eigenvectors, printed) on hydrogen chains, task ENERGY on 1, 2 and 4
processes: wall seconds (best of the repeats), speed-up and parallel
efficiency T1 / (p Tp).

The data are the hydrogen data of the NDDO1 tests with vo=1 (the switch the
parallel job takes).

Figures of 2027-01-01 (shared machine, load average 11 on 15 cores, best of
1), 1000 atoms: 3.11 / 2.48 / 1.95 s on 1 / 2 / 4 processes (speed-up 1.59,
efficiency 0.40). Before, 4.75 / 4.13 / 3.69 s (efficiency 0.32): every
process walked all third atoms of every atom pair (N^3 steps) although the
data have no three-centre terms, once for each of the three kinds oo, vo
and vv of the one-electron blocks; that walk is now skipped when no type
has terms. What is left on 4 processes is mostly the eigen-solutions (1.0 s
on every process: the orthonormalisation and the reference Fock matrix,
1.5 s on one process), the print of the 1000 x 1000 eigenvectors (12 MB of
text on the master), the parameter record's broadcast and the start.

Usage: bench/nddo_parallel_bench.py [build] [--repeat 1] [--sizes 512,1000] [-n 1,2,4]"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

from nddo_bench_support import build_folder, chain, hydrogen_data, option

REPEAT = int(option('--repeat', '1'))
SIZES = [int(x) for x in option('--sizes', '512,1000').split(',')]
COUNTS = [int(x) for x in option('-n', '1,2,4').split(',')]
BUILD = build_folder()
EXE = os.path.join(BUILD, 'talvero')
MPIEXEC = shutil.which('mpiexec.hydra') or 'mpiexec'

DATA = hydrogen_data(1)


def run(tmp, n, np):
    data = os.path.join(tmp, 'h.dat')
    with open(data, 'w') as f:
        f.write(DATA)
    # The input-orbital record of (16 n)^2 doubles lies in scratch files.
    disk = (16 * n) ** 2 * 8 // 2 ** 30 + 1
    inp = os.path.join(tmp, 'chain%d.inp' % n)
    with open(inp, 'w') as f:
        f.write('$system memory=300 disk=%d $end\n$control task=energy theory=nddo_n1 '
                'basis=%s $end\n$molecule units=b\n cartesian\n%s$end\n' % (disk, data, chain(n)))
    cmd = [EXE, inp] if np == 1 else [MPIEXEC, '-n', str(np), EXE, inp]
    best = None
    for _ in range(REPEAT):
        t0 = time.time()
        out = subprocess.run(cmd, cwd=tmp, capture_output=True, text=True)
        wall = time.time() - t0
        if out.returncode != 0:
            sys.exit('run failed:\n' + out.stdout[-2000:])
        best = wall if best is None else min(best, wall)
    return best


def main():
    with tempfile.TemporaryDirectory() as tmp:
        print('  atoms  processes   wall (s)   speed-up   efficiency')
        for n in SIZES:
            base = None
            for np in COUNTS:
                t = run(tmp, n, np)
                base = t if base is None else base
                print('  %5d  %9d   %8.2f   %8.2f   %10.2f' % (n, np, t, base / t, base / (np * t)),
                      flush=True)


main()

#!/usr/bin/env python3
"""Theory NDDO_N1 (the parallel set-up of the orthonormal basis over the
fitted terms: overlap and one-electron blocks dealt by atoms, the
orthonormalising transformation, the Fock matrix of the reference density
and its eigenvectors, printed) on hydrogen chains, task ENERGY on 1, 2 and 4
processes: wall seconds (best of the repeats), speed-up and parallel
efficiency T1 / (p Tp).

The data are the hydrogen data of the NDDO1 tests with vo=1 (the switch the
parallel job takes).

Figures of 2027-01-02, fourth run (load average 9.3 to 10.5 on 15 cores,
best of 3, the build before and after side by side, twice), 1000 atoms:
2.39-2.40 / 1.36-1.37 / 0.83-0.85 s on 1 / 2 / 4 processes (efficiency
0.88 on 2, 0.71-0.72 on 4); the build before: 2.39-2.40 / 1.37-1.39 /
0.89 s (0.86-0.88, 0.68). 512 atoms: 0.51-0.52 / 0.34 / 0.26-0.27 s, the
build before 0.51-0.52 / 0.34-0.35 / 0.27 s. What changed: a step of the
distributed reduction to tridiagonal form is one exchange (a barrier over
slots in memory shared by the processes: each hands in its part of the
product and the owner of the next row that row) instead of a broadcast of
the reflector, a reduction of the product and a broadcast of q; every
process then makes every reflector from the same numbers, so that the
reflectors are neither gathered on the master nor broadcast after the
reduction. On 4 processes at 1000 atoms (one run, load 7) each reduction
takes 0.06 s, the tridiagonal solution and back-transformation 0.14 s,
the two diagonalisations together 0.4 s (1.5 s on one process). What is
left on 4 processes: the start and the input reader on the master (0.09
s, 0.13 s on one process), the overlap and one-electron blocks (0.09 s,
0.26 s on one process), the transformation products (0.08 s, 0.21 s) and
the print (0.08 s: 0.066 s formatting a quarter of the rows, 0.015 s
writing on the master, 0.006 s broadcasting the vectors).

Figures of 2027-01-02, third run (load average 1.5 to 2.0, best of 3, the
build before and after side by side, twice), 1000 atoms: 2.28-2.34 /
1.37-1.38 / 0.87 s on 1 / 2 / 4 processes (efficiency 0.83-0.84 on 2,
0.66-0.67 on 4); the build before: 2.36-2.43 / 1.40-1.44 / 0.90 s (the
single-process path did not change: its 0.07 s is noise). What changed:
the master broadcasts H_oo, S_oo and C_oo of the o-o products from its own
arrays instead of copies, and the occupations, which every process holds,
are no longer broadcast.

Figures of 2027-01-02, second run (shared machine, load average 4.5 to 4.9
on 15 cores, best of 3, the build before and after side by side, twice),
1000 atoms: 2.33-2.39 / 1.35-1.41 / 0.87-0.89 s on 1 / 2 / 4 processes
(efficiency 0.83-0.88 on 2, 0.66-0.69 on 4; 0.79 on 4 against the 2.70-2.76
s of the single process before); 512 atoms: 0.51 / 0.35 / 0.27-0.28 s
(0.73-0.74, 0.46-0.48). The build before: 2.70-2.76 / 1.58-1.62 / 1.03-1.04
s at 1000 atoms, 0.60-0.61 / 0.41 / 0.30-0.31 s at 512. What changed: the
one-electron blocks come from one build and one reduction (they were built
three times, once per block, on one process too), and a process walks only
the terms of its own atoms; the o-o transformation products are formed by
columns, each process its share with the serial kernel (the share evens
the two full and two triangular products), and gathered on the master.
On 4 processes at 1000 atoms the overlap and one-electron blocks take 0.08
s, the transformation products 0.08 s.

Figures of 2027-01-02, first run (load average 12, best of 3), 1000 atoms:
2.78 / 1.62 / 1.04 s on 1 / 2 / 4 processes (efficiency 0.86 on 2, 0.67 on
4); 512 atoms: 0.63 / 0.42 / 0.35 s (0.76, 0.46). The same run before:
2.89 / 1.80 / 1.31 s at 1000 atoms, and on 2027-01-01 3.11 / 2.48 / 1.95 s
(0.64 and 0.40). What changed: each process solves the tridiagonal
eigenvectors of its share and back-transforms them with the serial kernels
(the back-transformation was a broadcast and two reductions per reflector,
and the tridiagonal solution ran on the master alone); a process holding a
large cluster of close values (the band edges of a chain make clusters of
300 vectors) hands part of its back-transformation to the others; the 12 MB
eigenvector print is formatted in shares of rows; the 123 MB parameter
record is read and broadcast by its used blocks (3.9 MB for hydrogen).
What is left on 4 processes (1000 atoms, about 0.87 s after the second
run): the start of the run and the input reader (0.1 s), the
orthonormalising diagonalisation (0.26 s) and that of the Fock block (0.23
s), of which the reductions to tridiagonal form are latency-bound at three
collectives per row, and the print (0.09 s).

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

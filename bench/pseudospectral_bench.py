#!/usr/bin/env python3
"""Pseudospectral HF (theory PS_HF) against the exact-integral HF of the same
molecule and basis: wall seconds of each run, CPU seconds of the Fock builds
and of the SCF, and the energy difference, for a ladder of atom grids (n
radial points of the cubic logarithmic map with m Lebedev points each, given
to the program as an "sgrid" group appended to a copy of the basis library).
Default: caffeine in STO-3G (geometries: /work/shared/reference/geometries,
or TALVERO_GEOMETRIES).

Usage: bench/pseudospectral_bench.py [build/talvero] [molecule] [basis] [n:m ...]"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

from bench_run import GEOMETRIES

HERE = os.path.dirname(os.path.abspath(__file__))
args = sys.argv[1:]
EXE = args[0] if args else os.path.join(HERE, '..', 'build', 'talvero')
MOLECULE = args[1] if len(args) > 1 else 'caffeine'
BASIS = args[2] if len(args) > 2 else 'STO-3G'
GRIDS = [tuple(int(x) for x in a.split(':')) for a in args[3:]] or [(30, 110), (50, 194), (70, 302)]
LIBRARY = os.path.join(HERE, '..', 'data', 'basis')


def atoms():
    symbols = {'H': 1, 'C': 6, 'N': 7, 'O': 8, 'F': 9, 'S': 16}
    with open(os.path.join(GEOMETRIES, MOLECULE + '.xyz')) as f:
        lines = f.read().split('\n')
    n = int(lines[0])
    out = []
    for line in lines[2:2 + n]:
        s, x, y, z = line.split()[:4]
        out.append((symbols[s], float(x), float(y), float(z)))
    return out


def timer(out, name):
    m = re.findall(r' time: %s\s*:\s*(\S+)\s+\S+\s+\S+\n' % re.escape(name), out)
    return float(m[-1]) if m else 0.0


def run(theory, grid):
    lib = tempfile.mkdtemp()
    shutil.copy(os.path.join(LIBRARY, BASIS), os.path.join(lib, BASIS))
    if grid:
        n, m = grid
        zs = sorted({a[0] for a in atoms()})
        with open(os.path.join(lib, BASIS), 'a') as f:
            f.write('$sgrid\n default = std\n' +
                    ''.join(' %d %d a 5.0 %d *%d\n' % (z, n, m, n) for z in zs) + '$end\n')
    text = ('$system memory=2000 disk=-2000 $end\n'
            '$control task=energy theory=%s basis=%s $end\n'
            '$scf convergence=1e-6 $end\n$integral cutij=1e-12 $end\n'
            '$molecule units=a\n cartesian\n' % (theory, BASIS) +
            ''.join(' %d %.8f %.8f %.8f\n' % a for a in atoms()) + '$end\n')
    path = os.path.join(lib, 'job.inp')
    with open(path, 'w') as f:
        f.write(text)
    start = time.time()
    out = subprocess.run([EXE, path], capture_output=True, text=True,
                         env=dict(os.environ, basis=lib)).stdout
    wall = time.time() - start
    shutil.rmtree(lib)
    if os.environ.get('PS_BENCH_KEEP'):
        with open(os.environ['PS_BENCH_KEEP'] + '_' + theory + '.out', 'w') as f:
            f.write(out)
    m = re.search(r'\neng> E=(\S+)\n', out)
    return wall, timer(out, 'Fock Matrix'), timer(out, 'SCF Equations'), float(m.group(1)) if m else float('nan')


hf = run('hf', None)
print('%s %s: exact-integral HF  wall %8.1f s  Fock %8.1f s  SCF %8.1f s  E = %.8f' %
      ((MOLECULE, BASIS) + hf))
print('%-10s %8s %8s %8s %12s %18s' % ('grid', 'wall s', 'Fock s', 'SCF s', 'E - E(HF)', 'E'))
for g in GRIDS:
    ps = run('PS_HF', g)
    print('%-10s %8.1f %8.1f %8.1f %12.2e %18.10f' % ('%dx%d' % g, ps[0], ps[1], ps[2], ps[3] - hf[3],
                                                      ps[3]))
    sys.stdout.flush()

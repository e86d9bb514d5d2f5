#!/usr/bin/env python3
"""Integral-direct against stored-integral MP2 (closed shell, frozen core) for
molecules of medium size: the wall time of the whole run, the SCF time (timer
"SCF Equations") and the MP2 time (the sum of the MP2 stage timers of each
route), on 1 and 2 processes, with the energies of both routes side by side.

Usage: bench/mp2_direct_bench.py [build/talvero]
(geometries: /work/shared/reference/geometries, or TALVERO_GEOMETRIES)."""
import os
import re
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
EXE = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, '..', 'build', 'talvero')
GEOMETRIES = os.environ.get('TALVERO_GEOMETRIES', '/work/shared/reference/geometries')
Z = {'H': 1, 'C': 6, 'N': 7, 'O': 8}
STAGES = ['Integral Transformation', 'Energy and Density Matrix',
          'Integral Transformation (ij)', 'Integral Transformation (ab)']


def molecule_group(name):
    lines = open(os.path.join(GEOMETRIES, name + '.xyz')).read().split('\n')
    n = int(lines[0])
    atoms = [l.split() for l in lines[2:2 + n]]
    return ('$molecule\n cartesian\n' +
            ''.join(' %d %s %s %s\n' % (Z[a[0]], a[1], a[2], a[3]) for a in atoms) + '$end\n')


def stage_wall(out, stage):
    m = re.search(r' time: %s\s*:\s*(\S+).*?(\S+)\n' % re.escape(stage), out)
    return float(m.group(2)) if m else 0.0


def run(name, basis, direct, np):
    text = ('$system memory=2000 disk=-8000 $end\n'
            '$control task=energy theory=mp2 basis=%s $end\n'
            '$scf convergence=1e-6 $end\n'
            '$integral direct=%d $end\n' % (basis, direct)) + molecule_group(name)
    with tempfile.NamedTemporaryFile('w', suffix='.inp', delete=False) as f:
        f.write(text)
    cmd = ([] if np == 1 else ['mpiexec', '-n', str(np)]) + [EXE, f.name]
    env = dict(os.environ, basis=os.path.join(HERE, '..', 'data', 'basis'))
    start = time.time()
    out = subprocess.run(cmd, capture_output=True, text=True, env=env).stdout
    wall = time.time() - start
    os.unlink(f.name)
    m = re.search(r'\neng> E=(\S+)\n', out)
    if not m:
        sys.exit('no energy for %s %s direct=%d:\n%s' % (name, basis, direct, out[-2000:]))
    return wall, stage_wall(out, 'SCF Equations'), stage_wall(out, 'Two-Electron Integrals'), \
        sum(stage_wall(out, s) for s in STAGES), float(m.group(1))


print('%-24s %6s %3s %9s %9s %9s %9s %20s' % ('molecule', 'route', 'np', 'wall', 'SCF', 'ints',
                                               'MP2', 'E'))
for name, basis in (('ethanol', 'cc-pVDZ'), ('benzene', 'cc-pVDZ')):
    for np in (1, 2):
        for direct in (0, 1):
            wall, scf, ints, mp2, e = run(name, basis, direct, np)
            print('%-24s %6s %3d %9.2f %9.2f %9.2f %9.2f %20.12f' % (
                name + ' ' + basis, 'direct' if direct else 'stored', np, wall, scf, ints, mp2, e))
            sys.stdout.flush()

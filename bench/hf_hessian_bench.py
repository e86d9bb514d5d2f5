#!/usr/bin/env python3
"""Wall time of the analytic Hartree-Fock second derivatives against the SCF
energy: benzene HF/cc-pVDZ on 1 and 4 processes. The second-derivative time
is the "ANALYTIC SECOND DERIVATIVES" timer of the Hessian run (the gradient
before it is not included); the energy time is the wall time of a separate
energy run. A finite-difference Hessian would take 2 x 3N gradients.

Usage: bench/hf_hessian_bench.py [build/talvero] [molecule ...]
(geometries: /work/shared/reference/geometries, or TALVERO_GEOMETRIES)."""
import os
import re
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
EXE = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, '..', 'build', 'talvero')
MOLECULES = sys.argv[2:] or ['benzene']
GEOMETRIES = os.environ.get('TALVERO_GEOMETRIES', '/work/shared/reference/geometries')
Z = {'H': 1, 'C': 6, 'N': 7, 'O': 8}


def molecule_group(name):
    lines = open(os.path.join(GEOMETRIES, name + '.xyz')).read().split('\n')
    n = int(lines[0])
    atoms = [l.split() for l in lines[2:2 + n]]
    return '$molecule\n cartesian\n' + ''.join(
        ' %d %s %s %s\n' % (Z[a[0]], a[1], a[2], a[3]) for a in atoms) + '$end\n'


def run(task, name, np):
    extra = ' derivative=analytic' if task == 'hessian' else ''
    text = ('$system memory=2000 disk=-4000 $end\n'
            '$control task=%s theory=hf basis=cc-pVDZ%s $end\n'
            '$scf convergence=1e-6 $end\n' % (task, extra)) + molecule_group(name)
    with tempfile.NamedTemporaryFile('w', suffix='.inp', delete=False) as f:
        f.write(text)
    cmd = ([] if np == 1 else ['mpiexec', '-n', str(np)]) + [EXE, f.name]
    env = dict(os.environ, basis=os.path.join(HERE, '..', 'data', 'basis'))
    start = time.time()
    out = subprocess.run(cmd, capture_output=True, text=True, env=env).stdout
    wall = time.time() - start
    os.unlink(f.name)
    if task == 'hessian':
        m = re.search(r' time: ANALYTIC SECOND DERIVATIVES\s*:\s*\S+\s+\S+\s+(\S+)', out)
        if not m or 'eng> H=' not in out:
            sys.exit('no Hessian for %s:\n%s' % (name, out[-2000:]))
        return wall, float(m.group(1))
    if 'eng> E=' not in out:
        sys.exit('no energy for %s:\n%s' % (name, out[-2000:]))
    return wall, 0.0


print('%-9s %3s %10s %10s %7s %10s' % ('molecule', 'np', 'SCF wall', 'd2E wall', 'ratio',
                                       'job wall'))
for name in MOLECULES:
    for np in (1, 4):
        scf, _ = run('energy', name, np)
        job, d2 = run('hessian', name, np)
        print('%-9s %3d %10.2f %10.2f %7.1f %10.2f' % (name, np, scf, d2, d2 / scf, job))
        sys.stdout.flush()

#!/usr/bin/env python3
"""MP2 timings against the SCF of the same run: water cc-pVTZ MP2 over
stored integrals (wall time of the whole run against the peer's 1.22 s of
timings.tsv) and its gradient in cc-pVDZ, and caffeine cc-pVDZ RI-MP2 with the
cc-pVDZ-RI fit set (frozen core) on 1 and 4 processes, energy and gradient. The MP2 time is the sum
of its stage timers; the SCF time is the "SCF Equations" timer.

Usage: bench/mp2_bench.py [build/talvero]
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
MP2_STAGES = ['Integral Transformation', 'Energy and Density Matrix', 'Response Contributions',
              'Density Matrix Transformation', 'RI-MP2 Calculation', 'RI-MP2 Gradient']


def molecule_group(name, sets=''):
    lines = open(os.path.join(GEOMETRIES, name + '.xyz')).read().split('\n')
    n = int(lines[0])
    atoms = [l.split() for l in lines[2:2 + n]]
    return ('$molecule\n cartesian\n' + (' set = %s\n' % sets if sets else '') +
            ''.join(' %d %s %s %s\n' % (Z[a[0]], a[1], a[2], a[3]) for a in atoms) + '$end\n')


def stage_wall(out, stage):
    m = re.search(r' time: %s\s*:\s*(\S+).*?(\S+)\n' % re.escape(stage), out)
    return float(m.group(2)) if m else 0.0


def run(task, theory, name, basis, np, scf='core=0', sets=''):
    text = ('$system memory=2000 disk=-4000 $end\n'
            '$control task=%s theory=%s basis=%s $end\n'
            '$scf convergence=1e-8 %s $end\n' % (task, theory, basis, scf)) + \
        molecule_group(name, sets)
    with tempfile.NamedTemporaryFile('w', suffix='.inp', delete=False) as f:
        f.write(text)
    cmd = ([] if np == 1 else ['mpiexec', '-n', str(np)]) + [EXE, f.name]
    env = dict(os.environ, basis=os.path.join(HERE, '..', 'data', 'basis'))
    start = time.time()
    out = subprocess.run(cmd, capture_output=True, text=True, env=env).stdout
    wall = time.time() - start
    os.unlink(f.name)
    if 'eng> E=' not in out:
        sys.exit('no energy for %s %s:\n%s' % (theory, name, out[-2000:]))
    mp2 = sum(stage_wall(out, s) for s in MP2_STAGES)
    return wall, stage_wall(out, 'SCF Equations'), mp2


print('%-30s %3s %9s %9s %9s %7s' % ('run', 'np', 'wall', 'SCF', 'MP2', 'MP2/SCF'))
for label, args in (('water cc-pVTZ MP2 energy', ('energy', 'mp2', 'water', 'cc-pVTZ', 1)),
                    ('water cc-pVDZ MP2 gradient', ('gradient', 'mp2', 'water', 'cc-pVDZ', 1)),
                    ('caffeine cc-pVDZ RI-MP2', ('energy', 'rimp2', 'caffeine', 'cc-pVDZ', 1,
                                                 '', 'cc-pVDZ&cc-pVDZ-RI')),
                    ('caffeine cc-pVDZ RI-MP2', ('energy', 'rimp2', 'caffeine', 'cc-pVDZ', 4,
                                                 '', 'cc-pVDZ&cc-pVDZ-RI')),
                    ('caffeine RI-MP2 gradient', ('gradient', 'rimp2', 'caffeine', 'cc-pVDZ', 1,
                                                  '', 'cc-pVDZ&cc-pVDZ-RI')),
                    ('caffeine RI-MP2 gradient', ('gradient', 'rimp2', 'caffeine', 'cc-pVDZ', 4,
                                                  '', 'cc-pVDZ&cc-pVDZ-RI'))):
    wall, scf, mp2 = run(*args)
    print('%-30s %3d %9.2f %9.2f %9.2f %7.2f' % (label, args[4], wall, scf, mp2,
                                               mp2 / scf if scf > 0 else 0.0))
    sys.stdout.flush()
print('peer: water cc-pVTZ MP2 1.22 s wall on 1 process (timings.tsv)')

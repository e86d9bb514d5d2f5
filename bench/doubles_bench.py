#!/usr/bin/env python3
"""CCD_OLD of water cc-pVTZ over stored integrals (all electrons) on 1 and 4
processes: wall time of the whole run, of the SCF and of the doubles
("Coupled Cluster Equations" with the integral transformations), and the
run's ratio to the peer's conventional CCSD of the same molecule and basis
(3.60 s, timings.tsv; an indicative ratio only, CCSD does more per
iteration).

Usage: bench/doubles_bench.py [build/talvero]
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
PEER_CCSD = 3.60
Z = {'H': 1, 'O': 8}


def molecule_group(name):
    lines = open(os.path.join(GEOMETRIES, name + '.xyz')).read().split('\n')
    n = int(lines[0])
    atoms = [l.split() for l in lines[2:2 + n]]
    return '$molecule\n cartesian\n' + ''.join(
        ' %d %s %s %s\n' % (Z[a[0]], a[1], a[2], a[3]) for a in atoms) + '$end\n'


def stage_wall(out, stage):
    m = re.search(r' time: %s\s*:\s*(\S+).*?(\S+)\n' % re.escape(stage), out)
    return float(m.group(2)) if m else 0.0


def run(np):
    text = ('$system memory=2000 disk=-4000 $end\n'
            '$control task=energy theory=CCD_OLD basis=cc-pVTZ $end\n'
            '$scf convergence=1e-8 core=0 $end\n') + molecule_group('water')
    with tempfile.NamedTemporaryFile('w', suffix='.inp', delete=False) as f:
        f.write(text)
    cmd = ([] if np == 1 else ['mpiexec', '-n', str(np)]) + [EXE, f.name]
    env = dict(os.environ, basis=os.path.join(HERE, '..', 'data', 'basis'))
    start = time.time()
    out = subprocess.run(cmd, capture_output=True, text=True, env=env).stdout
    wall = time.time() - start
    os.unlink(f.name)
    m = re.search(r'eng> E=(\S+)', out)
    if not m:
        sys.exit('no energy:\n' + out[-2000:])
    iterations = len(re.findall(r' Iteration +\d+:', out))
    doubles = stage_wall(out, 'Coupled Cluster Equations')
    return wall, stage_wall(out, 'SCF Equations'), doubles, iterations, float(m.group(1))


print('%3s %9s %9s %9s %5s %18s %10s' % ('np', 'wall', 'SCF', 'CCD', 'iter', 'energy',
                                         'wall/peer'))
for np in (1, 4):
    wall, scf, ccd, it, e = run(np)
    print('%3d %9.2f %9.2f %9.2f %5d %18.10f %10.2f' % (np, wall, scf, ccd, it, e,
                                                        wall / PEER_CCSD))
    sys.stdout.flush()

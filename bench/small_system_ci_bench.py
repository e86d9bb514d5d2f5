#!/usr/bin/env python3
"""Wall time of the small-system path ($integral direct=-2047): the in-core
integrals, the small SCF and a spin-orbital method for water. Water STO-3G
for every method word of the path, and CISDT in 6-31G on 1 and 4 processes
(the path runs on one process: with 4 the run stops at once, which the
table records as such).

Usage: bench/small_system_ci_bench.py [build/talvero]"""
import os
import re
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
EXE = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, '..', 'build', 'talvero')
BOHR = 0.52917721067
WATER = [(8, 0.0, 0.0, 0.1173), (1, 0.0, 0.7572, -0.4692), (1, 0.0, -0.7572, -0.4692)]


def run(theory, basis, np):
    text = ('$system memory=500 disk=-500 $end\n'
            '$control task=energy theory=%s basis=%s $end\n'
            '$scf convergence=1e-9 core=0 $end\n'
            '$integral direct=-2047 cutij=1e-14 $end\n'
            '$molecule units=b\n cartesian\n' % (theory, basis) +
            ''.join(' %d %.12f %.12f %.12f\n' % (z, x / BOHR, y / BOHR, w / BOHR)
                    for z, x, y, w in WATER) + '$end\n')
    with tempfile.NamedTemporaryFile('w', suffix='.inp', delete=False) as f:
        f.write(text)
    cmd = ([] if np == 1 else ['mpiexec', '-n', str(np)]) + [EXE, f.name]
    env = dict(os.environ, basis=os.path.join(HERE, '..', 'data', 'basis'))
    start = time.time()
    p = subprocess.run(cmd, capture_output=True, text=True, env=env)
    wall = time.time() - start
    os.unlink(f.name)
    m = re.search(r'eng> E=(\S+)', p.stdout)
    return wall, p.returncode, '%.10f' % float(m.group(1)) if m else '-'


print('%-7s %-7s %3s %9s %4s %18s' % ('theory', 'basis', 'np', 'wall (s)', 'rc', 'energy'))
cases = [(t, 'STO-3G', 1) for t in ['CIS', 'CID', 'CCD', 'CISD', 'CISDT', 'CI(2)', 'CI(4)']]
cases += [('CISDT', '6-31G', 1), ('CISDT', '6-31G', 4)]
for theory, basis, np in cases:
    wall, rc, e = run(theory, basis, np)
    print('%-7s %-7s %3d %9.2f %4d %18s' % (theory, basis, np, wall, rc, e))

#!/usr/bin/env python3
"""Unrestricted determinant CI timing: UCISD (theory UCI(2)) of the amino
radical NH2 in cc-pVTZ (58 functions, nitrogen 1s frozen) on the small-system
path, which runs on one process only (several processes stop with a message,
so no multi-process row exists). Reports the wall time and the energy.

Usage: bench/uci_bench.py [build/talvero]"""
import os
import re
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
EXE = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, '..', 'build', 'talvero')

TEXT = ('$system memory=1500 disk=-64 $end\n'
        '$control task=energy theory=UCI(2) basis=cc-pVTZ $end\n'
        '$scf convergence=1e-8 core=1 $end\n'
        '$integral cutij=1e-14 direct=-2047 $end\n'
        '$molecule units=b mult=2\n cartesian\n'
        ' 7 0.0 0.0 0.0\n 1 0.0 1.5370 1.1090\n 1 0.0 -1.5370 1.1090\n$end\n')

with tempfile.NamedTemporaryFile('w', suffix='.inp', delete=False) as f:
    f.write(TEXT)
env = dict(os.environ, basis=os.path.join(HERE, '..', 'data', 'basis'))
start = time.time()
out = subprocess.run([EXE, f.name], capture_output=True, text=True, env=env).stdout
wall = time.time() - start
os.unlink(f.name)
energies = re.findall(r'\n +E = +(-?[0-9]+\.[0-9]+), dE', out)
nk = re.search(r' NK = +(\d+)', out)
if not energies:
    sys.exit('no UCI energy:\n' + out[-2000:])
print('%-32s %3s %8s %9s %18s' % ('run', 'np', 'NK', 'wall', 'E'))
print('%-32s %3d %8s %9.1f %18.10f' % ('NH2 cc-pVTZ UCI(2) (fc)', 1, nk.group(1) if nk else '?',
                                       wall, float(energies[-1])))

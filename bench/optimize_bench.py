#!/usr/bin/env python3
"""Steps and wall time of a geometry optimisation: ethanol HF/cc-pVDZ from a
distorted start (every coordinate of the reference geometry moved by up to
0.08 angstrom, the same each run), with the Cartesian optimiser and, when it
runs, the internal-coordinate one. Prints the evaluations, optimiser steps,
final energy and wall time of each.

Usage: bench/optimize_bench.py [build/talvero] [processes, default 2]
(geometries: /work/shared/reference/geometries, or TALVERO_GEOMETRIES)."""
import math
import re
import sys

from bench_run import DEFAULT_EXE, GEOMETRIES, Z, run_input, xyz_atoms

EXE = sys.argv[1] if len(sys.argv) > 1 else DEFAULT_EXE
NP = int(sys.argv[2]) if len(sys.argv) > 2 else 2


def distorted_molecule(name):
    text = '$molecule\n cartesian\n'
    for i, a in enumerate(xyz_atoms(name)):
        x = [float(v) + 0.08 * math.sin(1.3 * i + 2.1 * k + 0.4) for k, v in enumerate(a[1:4])]
        text += ' %d %.6f %.6f %.6f\n' % (Z[a[0]], x[0], x[1], x[2])
    return text + '$end\n'


def run(optimize):
    text = ('$system memory=512 disk=-1024 $end\n'
            '$control task=optimize theory=hf basis=cc-pVDZ $end\n'
            '$scf convergence=1e-9 $end\n$optimize %s $end\n' % optimize) + \
        distorted_molecule('ethanol')
    res, wall = run_input(EXE, text, NP)
    out = res.stdout
    steps = re.search(r'OPTIMIZATION CONVERGED in (\d+) steps', out)
    energy = re.search(r'MOL> Energy = +(\S+)', out)
    evaluations = out.count('SCF Total Energy')
    if not steps:
        last = out.strip().split('\n')[-1] if out.strip() else ''
        print('%-22s not converged or not run: %s' % (optimize, last))
        return
    print('%-22s %3d evaluations %3s steps  E = %s  %7.1f s' %
          (optimize, evaluations, steps.group(1), energy.group(1), wall))


print('ethanol HF/cc-pVDZ from a distorted start, %d processes' % NP)
for options in ['cartesian=1', 'cartesian=0']:
    run(options)

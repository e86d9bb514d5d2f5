#!/usr/bin/env python3
"""Integral-direct against stored-integral MP2 (closed shell, frozen core) for
molecules of medium size: the wall time of the whole run, the SCF time (timer
"SCF Equations") and the MP2 time (the sum of the MP2 stage timers of each
route), on 1 and 2 processes, with the energies of both routes side by side.

Usage: bench/mp2_direct_bench.py [build/talvero]
(geometries: /work/shared/reference/geometries, or TALVERO_GEOMETRIES)."""
import re
import sys

from bench_run import DEFAULT_EXE, molecule_group, run_output, timer

EXE = sys.argv[1] if len(sys.argv) > 1 else DEFAULT_EXE
STAGES = ['Integral Transformation', 'Energy and Density Matrix',
          'Integral Transformation (ij)', 'Integral Transformation (ab)']


def run(name, basis, direct, np):
    text = ('$system memory=2000 disk=-8000 $end\n'
            '$control task=energy theory=mp2 basis=%s $end\n'
            '$scf convergence=1e-6 $end\n'
            '$integral direct=%d $end\n' % (basis, direct)) + molecule_group(name)
    out, wall = run_output(EXE, text, np)
    m = re.search(r'\neng> E=(\S+)\n', out)
    if not m:
        sys.exit('no energy for %s %s direct=%d:\n%s' % (name, basis, direct, out[-2000:]))
    return wall, timer(out, 'SCF Equations'), timer(out, 'Two-Electron Integrals'), \
        sum(timer(out, s) for s in STAGES), float(m.group(1))


print('%-24s %6s %3s %9s %9s %9s %9s %20s' % ('molecule', 'route', 'np', 'wall', 'SCF', 'ints',
                                               'MP2', 'E'))
for name, basis in (('ethanol', 'cc-pVDZ'), ('benzene', 'cc-pVDZ')):
    for np in (1, 2):
        for direct in (0, 1):
            wall, scf, ints, mp2, e = run(name, basis, direct, np)
            print('%-24s %6s %3d %9.2f %9.2f %9.2f %9.2f %20.12f' % (
                name + ' ' + basis, 'direct' if direct else 'stored', np, wall, scf, ints, mp2, e))
            sys.stdout.flush()

#!/usr/bin/env python3
"""Wall time of the small-system path ($integral direct=-2047): the in-core
integrals, the small SCF and a spin-orbital method for water. Water STO-3G
for every method word of the path, and CISDT in 6-31G on 1 and 4 processes
(the path runs on one process: with 4 the run stops at once, which the
table records as such).

Usage: bench/small_system_ci_bench.py [build/talvero]"""
import re
import sys

from bench_run import DEFAULT_EXE, basis_env, run_input

EXE = sys.argv[1] if len(sys.argv) > 1 else DEFAULT_EXE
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
    p, wall = run_input(EXE, text, np, env=basis_env())
    m = re.search(r'eng> E=(\S+)', p.stdout)
    return wall, p.returncode, '%.10f' % float(m.group(1)) if m else '-'


print('%-7s %-7s %3s %9s %4s %18s' % ('theory', 'basis', 'np', 'wall (s)', 'rc', 'energy'))
cases = [(t, 'STO-3G', 1) for t in ['CIS', 'CID', 'CCD', 'CISD', 'CISDT', 'CI(2)', 'CI(4)']]
cases += [('CISDT', '6-31G', 1), ('CISDT', '6-31G', 4)]
for theory, basis, np in cases:
    wall, rc, e = run(theory, basis, np)
    print('%-7s %-7s %3d %9.2f %4d %18s' % (theory, basis, np, wall, rc, e))

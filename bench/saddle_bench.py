#!/usr/bin/env python3
"""Gradient evaluations and wall time of the approximate saddle-point search
(task SADDLE) between HCN and HNC at HF/STO-3G and HF/cc-pVDZ, from slightly
bent end structures. Prints the evaluations, the energy of the estimate and
the wall time of each; the path algebra's share is the wall time minus the
evaluations' ("time: ..." lines of the report).

Usage: bench/saddle_bench.py [build/talvero] [processes, default 1]"""
import re
import sys

from bench_run import DEFAULT_EXE, basis_env, run_output

EXE = sys.argv[1] if len(sys.argv) > 1 else DEFAULT_EXE
NP = int(sys.argv[2]) if len(sys.argv) > 2 else 1
STRUCTURES = ('$molecule\n cartesian\n 1 -1.06 0.15 0.0\n 6 0.0 0.0 0.0\n 7 1.156 0.0 0.0\n$end\n'
              '$molecule\n cartesian\n 1 2.15 0.15 0.0\n 6 0.0 0.0 0.0\n 7 1.17 0.0 0.0\n$end\n')


def run(basis):
    text = ('$system memory=64 disk=-128 $end\n'
            '$control task=saddle theory=hf basis=%s $end\n'
            '$scf convergence=1e-9 $end\n$optimize tolerance=1e-5 $end\n' % basis) + STRUCTURES
    out, wall = run_output(EXE, text, NP, env=basis_env(keep=True))
    n = re.search(r'Gradient evaluations: (\d+)', out)
    e = re.search(r'MOL> Energy = +(-?[0-9.]+)', out)
    print('%-8s evaluations %3s  E = %s  wall %.2f s' %
          (basis, n.group(1) if n else '?', e.group(1) if e else '?', wall))


for b in ('STO-3G', 'cc-pVDZ'):
    run(b)

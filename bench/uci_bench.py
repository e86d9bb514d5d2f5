#!/usr/bin/env python3
"""Unrestricted determinant CI timing: UCISD (theory UCI(2)) of the amino
radical NH2 in cc-pVTZ (58 functions).

1. The whole program on the small-system path (nitrogen 1s frozen), which
   runs on one process only (several processes stop with a message): wall
   time and energy.
2. build/bench/uci_bench under mpiexec on 1 and 4 processes (all electrons,
   80088 determinants): the integrals and the UHF on the master as set-up,
   then one sigma vector and the level solver, whose sigma vectors are
   shared out over the processes.

Figures on the shared 8-core development machine (load 10-15 from other
jobs, so only rough). Whole program, frozen core: 66.9 s before, 21.4 s
after (E = -55.7800145262 with the old residual limit 1e-4, -55.7800145309
with residuals tied to convergence=1e-8). Solver bench, 1 / 4 processes:
  determinant-driven sigma (one process only):  sigma 5.5 s,          solver 90 s
  block kernels dealt over the processes,
    lists built inside the kernel loops:         sigma 5.5 s / 2.5 s,  solver 90 s / 50 s
    string tables, contiguous hole rows:         sigma 0.47 s / 0.25 s, solver 7.3 s / 4.5 s
Both give E = -55.7928415802. The solver's CIS step (545 unit vectors)
takes 0.6 s of it; the rest is about 15 sigma vectors.

Usage: bench/uci_bench.py [build/talvero] [processes ...]"""
import os
import re
import subprocess
import sys

from bench_run import DEFAULT_EXE, run_output

EXE = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else DEFAULT_EXE)
SOLVER = os.path.join(os.path.dirname(EXE), 'bench', 'uci_bench')
PROCS = [int(p) for p in sys.argv[2:]] or [1, 4]

TEXT = ('$system memory=1500 disk=-64 $end\n'
        '$control task=energy theory=UCI(2) basis=cc-pVTZ $end\n'
        '$scf convergence=1e-8 core=1 $end\n'
        '$integral cutij=1e-14 direct=-2047 $end\n'
        '$molecule units=b mult=2\n cartesian\n'
        ' 7 0.0 0.0 0.0\n 1 0.0 1.5370 1.1090\n 1 0.0 -1.5370 1.1090\n$end\n')


def whole_program():
    out, wall = run_output(EXE, TEXT)
    energies = re.findall(r'\n +E = +(-?[0-9]+\.[0-9]+), dE', out)
    nk = re.search(r' NK = +(\d+)', out)
    if not energies:
        sys.exit('no UCI energy:\n' + out[-2000:])
    print('%-32s %3s %8s %9s %18s' % ('run', 'np', 'NK', 'wall', 'E'))
    print('%-32s %3d %8s %9.1f %18.10f' % ('NH2 cc-pVTZ UCI(2) (fc)', 1, nk.group(1) if nk else '?',
                                           wall, float(energies[-1])))


def solver_runs():
    # The benchmark finds the basis library relative to its source, so it
    # runs from the build directory it was built in.
    for np in PROCS:
        out = subprocess.run(['mpiexec', '-n', str(np), SOLVER, '2'], cwd=os.path.dirname(EXE),
                             capture_output=True, text=True)
        if out.returncode != 0:
            sys.exit('failed on %d processes:\n%s%s' % (np, out.stdout, out.stderr))
        print(out.stdout.strip().splitlines()[-1])


whole_program()
solver_runs()

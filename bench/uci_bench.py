#!/usr/bin/env python3
"""Unrestricted CISD (UCI(2)) of NH2 in cc-pVTZ (58 functions, 80088
determinants): wall time of one sigma vector and of the level solver, on 1
and 4 processes (build/bench/uci_bench under mpiexec; the integrals and the
UHF are formed on the master first and reported as set-up).

Figures on the shared 8-core development machine (load 10-15 from other
jobs, so only rough), UCI(2), 1 / 4 processes:
  determinant-driven sigma (one process only):  sigma 5.5 s,          solver 90 s
  block kernels dealt over the processes,
    lists built inside the kernel loops:         sigma 5.5 s / 2.5 s,  solver 90 s / 50 s
    string tables, contiguous hole rows:         sigma 0.47 s / 0.25 s, solver 7.3 s / 4.5 s
Both give E = -55.7928415802. The solver's CIS step (545 unit vectors)
takes 0.6 s of it; the rest is about 15 sigma vectors.

Usage: bench/uci_bench.py [build/bench/uci_bench] [processes ...]"""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
EXE = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                      os.path.join(HERE, '..', 'build', 'bench', 'uci_bench'))
PROCS = [int(p) for p in sys.argv[2:]] or [1, 4]


def main():
    # The benchmark finds the basis library relative to its source, so it
    # runs from the build directory it was built in.
    cwd = os.path.dirname(os.path.dirname(EXE))
    for np in PROCS:
        cmd = ['mpiexec', '-n', str(np), EXE, '2']
        out = subprocess.run(cmd, cwd=cwd, capture_output=True, text=True)
        if out.returncode != 0:
            print('failed on %d processes:\n%s%s' % (np, out.stdout, out.stderr))
            return 1
        print(out.stdout.strip().splitlines()[-1])
    return 0


if __name__ == '__main__':
    sys.exit(main())

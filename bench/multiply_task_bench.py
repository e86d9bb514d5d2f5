#!/usr/bin/env python3
"""The MULTIPLY task at 1024^3 on 1 to P processes beside the reference
dgemm of the same machine, measured in the same run, and the symmetric
eigen-solver at n = 500, 1000, 2000 beside LAPACK's dsyev and dsyevd.

For every process count the task's "matrix multiply" timer (wall seconds)
gives GFLOP/s = 2 NA NB NC M / wall; the reference is the one-process dgemm
row n = 1024 of matrix_multiply_bench (linked against the system BLAS). The
load average is printed before and after, as other jobs on the machine
change the figures.

Usage: bench/multiply_task_bench.py [build] [-p 4] [-m 4]
  -p  largest process count (default 4); -m repetitions M (default 32)
Run under taskset to keep to the cores you may use.

Measured 2026-12-29 (taskset -c 2-14, load average 13.6 before, 13.5 after,
the machine shared with other jobs; the system BLAS and LAPACK are the
reference builds, not tuned ones):
  MULTIPLY 1024^3, M = 32:  P=1 28.6 GFLOP/s (5.6 x dgemm's 5.14), P=2 40.4,
  P=3 49.1, P=4 57.3 (speed-up 2.0 on 4 processes);
  eig_sym(_mpi) seconds, P=1 / P=4:  n=500 0.093 / 0.074, n=1000 0.64 /
  0.37, n=2000 4.81 / 2.46; dsyevd 0.18, 1.36, 10.7 (ratio 0.52, 0.47,
  0.45 on one process), dsyev 0.22, 1.62, 12.9."""
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
args = sys.argv[1:]


def option(flag, default):
    if flag in args:
        k = args.index(flag)
        value = int(args[k + 1])
        del args[k:k + 2]
        return value
    return default


PMAX = option('-p', 4)
M = option('-m', 32)
BUILD = os.path.abspath(args[0] if args else os.path.join(HERE, '..', 'build'))
EXE = os.path.join(BUILD, 'talvero')
MPIEXEC = 'mpiexec.hydra'


def launch(np, command):
    return ([MPIEXEC, '-n', str(np)] if np > 1 else []) + command


def multiply_rate(np):
    n = 1024
    text = ('$system memory=200 disk=-8 $end\n$control task=multiply $end\n'
            '$multiply nabc=%d,%d,%d nnn=%d $end\n' % (n, n, n, M * 1024))
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, 'multiply.inp')
        open(path, 'w').write(text)
        out = subprocess.run(launch(np, [EXE, path]), capture_output=True, text=True,
                             cwd=d).stdout
    line = re.search(r' time: matrix multiply\s*:.*', out)
    if not line:
        sys.exit('no "matrix multiply" timer line:\n' + out)
    wall = float(line.group(0).split()[-1])
    return 2.0 * n ** 3 * M / wall * 1e-9, wall


def dgemm_rate():
    out = subprocess.run([os.path.join(BUILD, 'bench', 'matrix_multiply_bench'), '1024'],
                         capture_output=True, text=True).stdout
    for line in out.split('\n'):
        f = line.split()
        if len(f) >= 6 and f[0] == '1024':
            return float(f[4])
    return None


print(' load average before: %.2f %.2f %.2f' % os.getloadavg())
ref = dgemm_rate()
print(' reference dgemm, one process, n=1024: %s GFLOP/s' %
      ('%.2f' % ref if ref else 'n/a (no BLAS linked)'))
print(' %4s %10s %10s %10s %10s' % ('P', 'wall s', 'GFLOP/s', 'vs dgemm', 'speed-up'))
one = None
for np in range(1, PMAX + 1):
    rate, wall = multiply_rate(np)
    one = one or rate
    print(' %4d %10.3f %10.2f %10s %10.2f' %
          (np, wall, rate, '%.2f' % (rate / ref) if ref else 'n/a', rate / one))
    sys.stdout.flush()
for np in sorted({1, PMAX}):
    print('\n symmetric eigen-solver on %d process%s:' % (np, '' if np == 1 else 'es'))
    sys.stdout.flush()
    subprocess.run(launch(np, [os.path.join(BUILD, 'bench', 'symmetric_eigen_bench'),
                               '500', '1000', '2000']))
print('\n load average after: %.2f %.2f %.2f' % os.getloadavg())

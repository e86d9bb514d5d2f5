#!/usr/bin/env python3
"""The Newton runs of the block-rotation solver runs (FMTEST, scf print =
802) against the basis size: hydrogen chains of n = 10, 20 and 40 atoms (one
function each) with a synthetic Hueckel-like minimal-basis Fock matrix
(diagonal -0.5, nearest-neighbour coupling -0.25 with a small alternation,
weaker couplings to the second neighbours), No = n/2. The run solves the
occupied orbitals (No(No-1)/2 angles), the virtual ones and all n orbitals
(n(n-1)/2 angles: 780 at n = 40) with the explicit-Hessian Newton solver;
printed per size: the number of Newton iterations of the three solves
together and of the last (all-orbital) one, the wall seconds of the whole
run and the seconds per Newton iteration.

Usage: bench/mbfx_rotation_runs_bench.py [build/talvero] [n ...]
(TALVERO_BENCH_SYSTEM sets the memory and disk words, default "memory=2000
disk=-64"; TALVERO_BENCH_NP the process count, default 1;
TALVERO_BENCH_PENALTY the scf penalty values, default "1,0.01,0,0.1,0", a
weak smooth sparsity penalty with which the solves converge; the group
penalty of the default input values does not, and every solve runs its 512
iterations).

Measured here (shared machine, one process, default penalty): n = 10, 20,
40, 60, 80 took 0.09, 0.27, 3.7, 35 and 211 s with 92, 115, 129, 155 and 154
Newton iterations in all, 5 of them in the all-orbital solve each time. The
cost grows about as n^6 (p = n(n-1)/2 Hessian-vector products per iteration
and the eigen-decomposition of the p x p Hessian, which dominates from n =
60 on), so the explicit-Hessian solvers suit some 60 functions: n = 200
(19900 angles) would need 4.7 GB of work space, which the solvers refuse
with a message unless the memory stack holds it."""
import os
import re
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
EXE = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                      os.path.join(HERE, '..', 'build', 'talvero'))
SIZES = [int(x) for x in sys.argv[2:]] or [10, 20, 40]
SYSTEM = os.environ.get('TALVERO_BENCH_SYSTEM', 'memory=2000 disk=-64')
NP = int(os.environ.get('TALVERO_BENCH_NP', '1'))
PENALTY = os.environ.get('TALVERO_BENCH_PENALTY', '1,0.01,0,0.1,0')


def fock(n):
    """Packed lower triangle of the chain's model Fock matrix."""
    values = []
    for i in range(n):
        for j in range(i + 1):
            if i == j:
                v = -0.5 + 0.01 * (i % 3)
            elif i - j == 1:
                v = -0.25 - 0.03 * (i % 2)
            elif i - j == 2:
                v = 0.02
            else:
                v = 0.0
            values.append('%.12f' % v)
    return values


def job(n):
    atoms = ''.join(' 1 0.0 0.0 %.6f\n' % (1.8 * k) for k in range(n))
    values = fock(n)
    lines = [' '.join(values[k:k + 6]) for k in range(0, len(values), 6)]
    return ('$system %s $end\n$control\n task=fmtest\n theory=none\n$end\n'
            '$scf print=802 penalty=%s $end\n$mbf\n N=%d\n fa=%s\n$end\n'
            '$molecule units=b mult=1\n cartesian\n%s$end\n'
            % (SYSTEM, PENALTY, n, '\n '.join(lines), atoms))


def run(n):
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, 'chain.inp')
        with open(path, 'w') as f:
            f.write(job(n))
        command = [EXE, path] if NP == 1 else ['mpiexec', '-n', str(NP), EXE, path]
        start = time.time()
        out = subprocess.run(command, cwd=tmp, capture_output=True, text=True).stdout
        wall = time.time() - start
    its = re.findall(r'\nIt=\s*(-?\d+): E=', out)
    # The iterations of the last solve: from its "It=  0" line on.
    last = len(its) - max(k for k, v in enumerate(its) if v == '0') if its else 0
    return wall, len(its), last, out


print('%5s %8s %6s %8s %10s %10s' % ('n', 'angles', 'its', 'last', 'wall/s', 's/it'))
for n in SIZES:
    wall, total, last, out = run(n)
    if total == 0:
        sys.stdout.write(out[-2000:])
    print('%5d %8d %6d %8d %10.2f %10.4f' % (n, n * (n - 1) // 2, total, last, wall,
                                            wall / total if total else float('nan')))
    sys.stdout.flush()

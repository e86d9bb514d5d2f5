#!/usr/bin/env python3
"""Cost per evaluation and parallel efficiency of theory QM_N2 (the
large-system SCF of the QM model) on water clusters: the tests' large-system
H/O set as model 2 with exchange and pair coupling, at the program's default
cut-off, waters on a cubic lattice of 5.6 bohr, each turned by a seeded
random rotation (bench/qm_bench_support.py). Per cluster and process count:
the wall time of the run (best of --repeat, the process counts back to
back), the SCF's evaluations, its time per evaluation, the sparse products
and the time per product, the bytes and messages all processes sent per
product, the efficiency against one process (time(1) / (np time(np))) and
the energy (equal on every process count to about 1e-10). Below the
table, the growth exponent of the time per evaluation between successive
sizes (log(t2/t1) / log(N2/N1)) for each process count. The load average
is printed before and after.

Figures of 2027-01-02 (one run each, shared machine, load average 8 to 20
on 15 cores; iterations=100), the program before (--exe of the previous
build) and after the products read their own blocks in place and ran in
panels of the SCF's atom groups with column chunks:
  cluster   atoms np   run s  evals s/eval products ms/product MB/product eff
  before:
  (H2O)67    201   1   26.37    17  1.438    1383     17.68       0       100%
  (H2O)67    201   4   18.34    17  0.983    1383     12.08       5.07     36%
  (H2O)134   402   1  236.38    32  7.080    2187    103.59       0       100%
  (H2O)134   402   4  162.68    32  4.877    2187     71.36      24.16     36%
  after:
  (H2O)34    102   1    3.08    16  0.179    1314      2.18       0       100%
  (H2O)34    102   2    2.19    16  0.128    1314      1.55       0.45     70%
  (H2O)34    102   4    1.59    16  0.093    1314      1.13       1.30     48%
  (H2O)67    201   1   19.52    17  1.101    1383     13.54       0       100%
  (H2O)67    201   2   13.26    17  0.748    1383      9.19       2.26     74%
  (H2O)67    201   4    9.16    17  0.515    1383      6.33       5.06     53%
  (H2O)134   402   1  191.21    32  5.859    2187     85.73       0       100%
  (H2O)134   402   2  126.81    32  3.884    2187     56.83       8.55     75%
  (H2O)134   402   4   98.12    32  3.001    2187     43.91      24.15     49%
  (a second run of (H2O)134 at load average 7 to 10: 190.36 s on one
  process, 84.40 s on four, 56 %)
  growth of s/eval: N^2.68 (102 to 201 atoms) and N^2.41 (201 to 402) on
  one process, N^2.53 and N^2.54 on four.
The energies are the same before and after (to the last printed digit;
1e-10 hartree between 1 and 2 or 4 processes at 402 atoms). The bytes are
those of all processes together; the traffic is about what a product over
these near-dense patterns needs (each process receives the blocks of the
other processes' atoms that meet its rows), and the efficiency is limited
by the copying into the panels, part of which every process does for all
row groups. At the default 25-bohr cut-off these clusters lie within one
neighbourhood of the product pattern, so a product costs as a dense one
(docs/models.md).

Figures of 2027-01-02 with --set=gapped (one run each, load average 7 to
13 on 15 cores; every run converged at the defaults, without a move of mu,
the same energy on 1, 2 and 4 processes to 1e-10):
  molecule   atoms np   run s  evals s/eval products ms/product MB/product eff
  (H2O)134    402   1   52.78     5   9.926     582     85.27      0       100%
  (H2O)134    402   4   22.89     5   4.279     582     36.76     24.17     58%
  (H2O)334   1002   1  562.71     5 107.610     589    913.50      0       100%
  (H2O)334   1002   4  208.94     5  39.789     589    337.77    100.29     67%
  C133H268    401   1    5.61     8   0.654    1034      5.06      0       100%
  C133H268    401   2    3.09     8   0.343    1034      2.65      0.11     91%
  C133H268    401   4    1.92     8   0.206    1034      1.59      0.37     73%
  C333H668   1001   1   14.91     8   1.732    1048     13.22      0       100%
  C333H668   1001   2    7.69     8   0.880    1048      6.72      0.14     97%
  C333H668   1001   4    4.54     8   0.502    1048      3.83      0.40     82%
  growth of s/eval from 400 to 1,000 atoms: waters N^2.61 (one process)
  and N^2.44 (four), alkanes N^1.06 and N^0.97. The water clusters lie
  within one neighbourhood of the product pattern at the 25-bohr cut-off
  (near-dense products, 100 MB sent per product at 1,002 atoms); the
  chains hold a sparse pattern.

Usage: bench/qm_n2_parallel_bench.py [--exe=build/talvero] [--waters=34,67]
           [--alkanes=] [--procs=1,2,4] [--repeat=1] [--scf="iterations=100"]
           [--set=tests]
--set=gapped takes the sets with the bond records that keep a level gap
at size (bench/qm_bench_support.py bench_libraries; the H/C one for the
alkane chains CnH2n+2 of --alkanes, none by default)."""
import math
import os
import re
import sys

from qm_bench_support import alkane, bench_libraries, random_water_cluster, run_qm_input

HERE = os.path.dirname(os.path.abspath(__file__))
OPTIONS = dict(a[2:].split('=', 1) for a in sys.argv[1:] if a.startswith('--') and '=' in a)
EXE = OPTIONS.get('exe', os.path.join(HERE, '..', 'build', 'talvero'))
WATERS = [int(x) for x in OPTIONS.get('waters', '34,67').split(',') if x]
PROCS = [int(x) for x in OPTIONS.get('procs', '1,2,4').split(',')]
REPEAT = int(OPTIONS.get('repeat', '1'))
SCF = OPTIONS.get('scf', '')
SET = OPTIONS.get('set', 'tests')
ALKANES = [int(x) for x in OPTIONS.get('alkanes', '').split(',') if x]


def run(atoms, lib, np):
    res, wall = run_qm_input(EXE, atoms, lib, 'qm_n2', np, SCF)
    e = re.findall(r'eng> E=\s*(\S+)', res.stdout)
    work = re.search(r'evaluations=(\d+) inner=\d+ wall=(\S+) products=(\d+) bytes/product=(\S+) '
                     r'messages/product=(\S+)', res.stdout)
    if res.returncode != 0 or not work:
        return wall, float('nan'), None
    evals, scf_wall, products, bytes_, messages = work.groups()
    return wall, float(e[-1]) if e else float('nan'), (int(evals), float(scf_wall), int(products), float(bytes_),
                                                       float(messages))


def main():
    libs = bench_libraries(SET)
    cases = [('(H2O)%d' % n, random_water_cluster(n), libs[1]) for n in WATERS]
    cases += [('C%dH%d' % (n, 2 * n + 2), alkane(n), libs[0]) for n in ALKANES]
    print('set %s, best of %d; load average %.2f %.2f %.2f' % (SET, REPEAT, *os.getloadavg()))
    print('%-10s %6s %3s %8s %6s %8s %9s %11s %11s %9s %5s %18s' %
          ('molecule', 'atoms', 'np', 'run s', 'evals', 's/eval', 'products', 'ms/product', 'MB/product',
           'msg/prod', 'eff', 'E'))
    per_eval = {}
    for name, atoms, lib in cases:
        best = {}
        for _ in range(max(REPEAT, 1)):
            for np in PROCS:
                r = run(atoms, lib, np)
                if np not in best or r[0] < best[np][0]:
                    best[np] = r
        for np in PROCS:
            wall, e, w = best[np]
            if w is None:
                print('%-10s %6d %3d %8.2f  failed' % (name, len(atoms), np, wall))
                continue
            evals, scf_wall, products, bytes_, messages = w
            per_eval[(name, np)] = (len(atoms), scf_wall / max(evals, 1))
            t1 = best[PROCS[0]][0] * PROCS[0]
            print('%-10s %6d %3d %8.2f %6d %8.3f %9d %11.2f %11.2f %9.1f %4.0f%% %18.10f' %
                  (name, len(atoms), np, wall, evals, scf_wall / max(evals, 1), products,
                   1e3 * scf_wall / max(products, 1), bytes_ / 1e6, messages, 100.0 * t1 / (np * wall), e))
    for np in PROCS:
        for family in ('(H2O)', 'C'):
            sizes = [per_eval[(c[0], np)] for c in cases if c[0].startswith(family) and (c[0], np) in per_eval]
            for (n1, t1), (n2, t2) in zip(sizes, sizes[1:]):
                print('np=%d growth of s/eval from %d to %d atoms: N^%.2f' %
                      (np, n1, n2, math.log(t2 / t1) / math.log(n2 / n1)))
    for lib in libs:
        os.unlink(lib)
    print('load average %.2f %.2f %.2f' % os.getloadavg())


main()

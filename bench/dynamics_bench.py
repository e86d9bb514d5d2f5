#!/usr/bin/env python3
"""Points per second of the dynamics tasks on the 6-12 surface: THERMOSTAT
(a bare per-point line) and DYNAMIC (geometry printed every step, as the
task does) for clusters of 13 and 1000 atoms on a cubic lattice, on 1 and
on the given number of processes. The time of a one-point run (start-up
and one evaluation) is subtracted.

Usage: bench/dynamics_bench.py [build/talvero] [processes, default 4]"""
import sys

from bench_run import DEFAULT_EXE, run_input

EXE = sys.argv[1] if len(sys.argv) > 1 else DEFAULT_EXE
NPMAX = int(sys.argv[2]) if len(sys.argv) > 2 else 4


def cluster(natom, spacing=1.12):
    side = 1
    while side ** 3 < natom:
        side += 1
    c = (side - 1) / 2
    pts = [((i - c) * spacing, (j - c) * spacing, (k - c) * spacing)
           for i in range(side) for j in range(side) for k in range(side)]
    pts.sort(key=lambda p: (p[0] ** 2 + p[1] ** 2 + p[2] ** 2, p))
    return ''.join(' 18 %.6f %.6f %.6f\n' % p for p in pts[:natom])


def run(task, group, natom, np):
    text = ('$system memory=64 $end\n$control task=%s theory=6-12 $end\n%s\n'
            '$molecule units=b cartesian\n%s$end\n' % (task, group, cluster(natom)))
    res, wall = run_input(EXE, text, np)
    if res.returncode != 0:
        sys.exit('run failed: %s\n%s' % (' '.join(res.args), res.stdout[-2000:]))
    return wall


print('%-10s %6s %3s %8s %10s %12s' % ('task', 'atoms', 'np', 'points', 'seconds', 'points/s'))
for natom, points in ((13, 20000), (1000, 400)):
    for np in sorted({1, NPMAX}):
        base = run('THERMOSTAT', '$dynamic n=1 i=1 m=0 fprint=q $end', natom, np)
        for task, group, count in (
                ('THERMOSTAT', '$dynamic n=%d i=1 m=0 fprint=q e=0.05 $end' % points, points + 1),
                ('DYNAMIC', '$dynamic t=%g,0 dt=0.001 $end' % (0.001 * (points + 0.5)), points + 1)):
            wall = run(task, group, natom, np) - base
            print('%-10s %6d %3d %8d %10.3f %12.1f' % (task, natom, np, count, wall, count / wall))

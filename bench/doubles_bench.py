#!/usr/bin/env python3
"""CCD_OLD of water cc-pVTZ over stored integrals (all electrons) on 1 and 4
processes: wall time of the whole run, of the SCF and of the doubles
("Coupled Cluster Equations" with the integral transformations), and the
run's ratio to the peer's conventional CCSD of the same molecule and basis
(3.60 s, timings.tsv; an indicative ratio only, CCSD does more per
iteration).

Usage: bench/doubles_bench.py [build/talvero]
(geometries: /work/shared/reference/geometries, or TALVERO_GEOMETRIES)."""
import re
import sys

from bench_run import DEFAULT_EXE, molecule_group, run_output, timer

EXE = sys.argv[1] if len(sys.argv) > 1 else DEFAULT_EXE
PEER_CCSD = 3.60


def run(np):
    text = ('$system memory=2000 disk=-4000 $end\n'
            '$control task=energy theory=CCD_OLD basis=cc-pVTZ $end\n'
            '$scf convergence=1e-8 core=0 $end\n') + molecule_group('water')
    out, wall = run_output(EXE, text, np)
    m = re.search(r'eng> E=(\S+)', out)
    if not m:
        sys.exit('no energy:\n' + out[-2000:])
    iterations = len(re.findall(r' Iteration +\d+:', out))
    doubles = timer(out, 'Coupled Cluster Equations')
    return wall, timer(out, 'SCF Equations'), doubles, iterations, float(m.group(1))


print('%3s %9s %9s %9s %5s %18s %10s' % ('np', 'wall', 'SCF', 'CCD', 'iter', 'energy',
                                         'wall/peer'))
for np in (1, 4):
    wall, scf, ccd, it, e = run(np)
    print('%3d %9.2f %9.2f %9.2f %5d %18.10f %10.2f' % (np, wall, scf, ccd, it, e,
                                                        wall / PEER_CCSD))
    sys.stdout.flush()

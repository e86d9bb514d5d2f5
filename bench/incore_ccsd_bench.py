#!/usr/bin/env python3
"""R_CCSD of water cc-pVTZ (58 functions, all electrons) on one process:
best wall time of a few runs, the in-core stages (integral preparation,
amplitude iterations, response and densities), the time per amplitude
iteration, the memory of the prepared blocks (2 Nact^4 doubles), and the
ratio to a peer time. The peer is the reference program's conventional
CCSD of the same molecule and basis on one thread: 3.60 s in timings.tsv
(an idle machine), or a time measured by hand side by side on the same
machine (--peer SECONDS). The peer computes the energy only; R_CCSD also
solves the response equations and forms the densities.

Usage: bench/incore_ccsd_bench.py [--peer SECONDS] [--runs N] [build/talvero]
(geometries: /work/shared/reference/geometries, or TALVERO_GEOMETRIES).

Figures of 2026-12-28 (shared machine, load average 21-28 on 15 cores, so
both programs ran alternately, three times each):
  before the matrix-product forms: R_CCSD 11.4 s (the peer 9.1-13.7 s in
    the same hour); with the product forms of the linear and quadratic
    doubles terms: 9.4-9.8 s (integrals 0.9 s, amplitudes 3.1 s, response
    5.4 s); with the pair-matrix products of the response kernel as well:
    R_CCSD 10.83, 9.40, 8.51 s against the peer's 10.64, 18.01,
    11.96 s: best 8.51 s against 10.64 s, 0.80x; 34 amplitude iterations of
    0.085-0.126 s, response (31 iterations and the densities) 4.5-5.0 s,
    integrals 0.7-1.2 s, prepared blocks 173 MiB.
"""
import argparse
import re
import sys

from bench_run import DEFAULT_EXE, molecule_group, run_output, timer

PEER_CCSD = 3.60


def run(exe):
    text = ('$system memory=1500 disk=-1500 $end\n'
            '$control task=energy theory=R_CCSD basis=cc-pVTZ $end\n'
            '$scf convergence=1e-10 core=0 $end\n'
            '$integral cutij=1e-14 $end\n') + molecule_group('water')
    out, wall = run_output(exe, text)
    m = re.search(r'Total energy \(R_CCSD\) = +(\S+)', out)
    if not m:
        sys.exit('no energy:\n' + out[-2000:])
    amplitude_iterations = len(re.findall(r'^ E=', out, re.M))
    response_iterations = len(re.findall(r'^ ZT=', out, re.M))
    nact = int(re.search(r'No= *(\d+), Nv= *(\d+)', out).group(1)) + \
        int(re.search(r'No= *(\d+), Nv= *(\d+)', out).group(2))
    return dict(wall=wall, energy=float(m.group(1)),
                integrals=timer(out, 'In-Core Integrals'),
                amplitudes=timer(out, 'In-Core Amplitudes'),
                response=timer(out, 'In-Core Response'),
                it=amplitude_iterations, zit=response_iterations,
                memory=2.0 * nact ** 4 * 8 / 2 ** 20)


def main():
    p = argparse.ArgumentParser()
    p.add_argument('exe', nargs='?', default=DEFAULT_EXE)
    p.add_argument('--peer', type=float, default=PEER_CCSD)
    p.add_argument('--runs', type=int, default=3)
    a = p.parse_args()
    runs = [run(a.exe) for _ in range(a.runs)]
    best = min(runs, key=lambda r: r['wall'])
    print('%8s %9s %9s %9s %5s %8s %5s %9s %16s %9s' %
          ('wall', 'integr.', 'ampl.', 'per it.', 'it', 'resp.', 'Z it', 'MiB', 'energy',
           'wall/peer'))
    print('%8.2f %9.2f %9.2f %9.3f %5d %8.2f %5d %9.0f %16.10f %9.2f' %
          (best['wall'], best['integrals'], best['amplitudes'],
           best['amplitudes'] / max(best['it'], 1), best['it'], best['response'], best['zit'],
           best['memory'], best['energy'], best['wall'] / a.peer))
    print('all runs: ' + ' '.join('%.2f' % r['wall'] for r in runs))


if __name__ == '__main__':
    main()

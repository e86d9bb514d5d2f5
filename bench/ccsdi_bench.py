#!/usr/bin/env python3
"""The CCSD ionised state of water (CCSDI, state=1: the highest occupied
orbital) in cc-pVDZ and cc-pVTZ on 1 and 4 processes, against the CCSD
ground state alone, so that the state costs the difference of the two
runs (best of 3 by cpu seconds on a shared machine), and the store
high-water mark of the largest process. Several executables
may be given to compare builds.

Usage: bench/ccsdi_bench.py [build/talvero ...]
(geometries: /work/shared/reference/geometries, or TALVERO_GEOMETRIES).

Figures of 2026-12-30 (shared machine, other builds running; best of 3 by
cpu; mpich), the state's cost (CCSDI less CCSD) and the store high-water
mark of the largest process:

  operator                          basis    np   wall    cpu   store MB
  in-core, blocks on the master     cc-pVDZ   1   -      0.11    7.5
                                    cc-pVDZ   4   0.05   0.41    7.5
                                    cc-pVTZ   1   1.82   1.70   12.2
                                    cc-pVTZ   4   1.87   7.05   12.2
  dealt records (extended Jacobian) cc-pVDZ   1   0.11   0.07    7.5
                                    cc-pVDZ   4   0.18   0.64    7.5
                                    cc-pVTZ   1   1.37   1.53    7.6
                                    cc-pVTZ   4   0.94   4.37    7.6

Energies agree to all printed digits (-75.8065350976, -75.8823250049).
With the blocks on the master the state did not speed up on 4 processes
(the others waited); on the dealt records it takes half the wall time
there (parallel efficiency 36 %), and no process holds more than the
CCSD run itself. The cc-pVDZ state is too short to time (0.1 s).
"""
import os
import sys

from cc_bench_support import molecule_group, run_job

HERE = os.path.dirname(os.path.abspath(__file__))
EXES = sys.argv[1:] or [os.path.join(HERE, '..', 'build', 'talvero')]
RUNS = 3


def run(exe, np, theory, basis):
    text = ('$system memory=2000 disk=-4000 $end\n'
            '$control task=energy theory=%s basis=%s%s $end\n' %
            (theory, basis, ' state=1' if theory == 'CCSDI' else '') +
            '$scf convergence=1e-8 core=0 $end\n') + molecule_group('water')
    return run_job(exe, text, np, {})


def best(exe, np, theory, basis):
    return min((run(exe, np, theory, basis) for _ in range(RUNS)), key=lambda r: r['cpu'])


def main():
    print('%-28s %-8s %-6s %2s %8s %8s %9s %18s' %
          ('executable', 'basis', 'theory', 'np', 'wall', 'cpu', 'store MB', 'energy'))
    for exe in EXES:
        for basis in ('cc-pVDZ', 'cc-pVTZ'):
            for np in (1, 4):
                rows = {t: best(exe, np, t, basis) for t in ('CCSD', 'CCSDI')}
                for t, r in rows.items():
                    print('%-28s %-8s %-6s %2d %8.2f %8.2f %9.1f %18.10f' %
                          (exe[-28:], basis, t, np, r['wall'], r['cpu'], r['store_mb'],
                           r['energy']))
                print('%-28s %-8s %-6s %2d %8.2f %8.2f   (state)' %
                      (exe[-28:], basis, 'state', np, rows['CCSDI']['wall'] - rows['CCSD']['wall'],
                       rows['CCSDI']['cpu'] - rows['CCSD']['cpu']))
                sys.stdout.flush()


if __name__ == '__main__':
    main()

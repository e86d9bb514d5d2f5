#!/usr/bin/env python3
"""EOM-CCSD (theory ccsdsd) of HNCO/cc-pVDZ, states 1 to 3 at $scf
convergence=1e-8 and 1e-10 (frozen core, the program's default; default
iteration limit 64 and history length): the passes of the right vector
(energy job) and of the left vector (gradient job, whose density needs
it), whether both converged, and the excitation energies (the state's
total less the report's E(CCSD)) against an established program. Several
executables may be given to compare builds.

Usage: bench/eom_left_vector_bench.py [build/talvero ...]

Geometry (bohr; from angstrom N 0 0 0, C 1.214 0 0, H -0.5649 0.8408 0,
O 2.37029 -0.15018 0 with bohr = 0.52917721067 angstrom), planar, trans
bent. Peer values: psi4 1.3.2, run by hand (RHF, C1, cc-pVDZ spherical,
scf_type pk, freeze_core true, e_convergence 1e-12, d_convergence 1e-10,
ints_tolerance 1e-14, ccenergy r_convergence 1e-10, cceom roots_per_irrep
[3] with e_convergence 1e-12 and r_convergence 1e-7): SCF
-167.778321737946, CCSD -168.248563459179, EOM-CCSD roots 0.2473749776,
0.2918163635, 0.3231961702 hartree (totals -168.001188481589,
-167.956747095695, -167.925367289023). At r_convergence 1e-9 psi4's
simultaneous solver did not converge root 1 (residual stalled at 5.9e-9),
with the same energies to 1e-10 before it diverged.

Figures of 2027-01-03 (shared machine, load average 16-28, one process
each; 2 minutes a build), before and after the excited-state solver's
step took the excitation energy off its denominators, its DIIS weights
came from residuals scaled to unit length over a history of 32 instead of
8, and the left residual lost its share along the right vector; 'right'
and 'left' are the passes of the two vectors, 'unconverged' the vector
that stopped at the limit of 64 passes (its job then ends with status 1):

  build   conv.  state  right  left  unconverged  excitation    - psi4
  before  1e-8   1      30     26    -            0.2473749773  -2.7e-10
  before  1e-8   2      30     26    -            0.2918163634  -1.2e-10
  before  1e-8   3      64     -     right        -
  before  1e-10  1      38     60    -            0.2473749773  -2.8e-10
  before  1e-10  2      40     64    left         -  (left residual stuck at 1.44e-10)
  before  1e-10  3      64     -     right        -
  after   1e-8   1      24     21    -            0.2473749774  -1.9e-10
  after   1e-8   2      25     23    -            0.2918163635  -3.0e-11
  after   1e-8   3      31     34    -            0.3231961703   9.0e-11
  after   1e-10  1      29     30    -            0.2473749773  -2.8e-10
  after   1e-10  2      30     32    -            0.2918163634  -8.0e-11
  after   1e-10  3      38     46    -            0.3231961700  -1.6e-10

Before, an energy job ran the left vector too and stopped where it
failed; now it runs the right vector alone. Before, with 300 passes
allowed, state 3 at 1e-8 still stopped short in its right vector
(residual 2.0e-8 at the limit). The differences from psi4, at most
3e-10, are those the converged states had before too. State 3 at 1e-10
on 2 and 3 processes: right 36, left 47 and 46 passes (a history of 24
took 38 and 59 on one process; 16 did not converge the left vector
within 64).

Over 132 small cases (water, distorted water, HF and formaldehyde in
STO-3G, 6-31G and cc-pVDZ, states 1 to 6 of 8, 1e-8 and 1e-10, gradient
jobs, all electrons): before, 49 stopped at the limit (passes of the
converged ones 4122 right, 2909 left); after, none (2322 right, 2539
left). The energy job of water cc-pVTZ state 1 (bench/
closed_shell_states_bench.py) makes its 15 right passes and no left
ones (before: 15 and 15): 0.60 s beyond CCSD instead of 1.21 s on one
process, 0.26 s instead of 0.45 s on four.
"""
import os
import re
import sys

from cc_bench_support import run_job

HERE = os.path.dirname(os.path.abspath(__file__))
EXES = sys.argv[1:] or [os.path.join(HERE, '..', 'build', 'talvero')]

HNCO = ('$molecule units=b\n cartesian\n'
        ' 7     0.000000000000     0.000000000000     0.000000000000\n'
        ' 6     2.294127516306     0.000000000000     0.000000000000\n'
        ' 1    -1.067506288271     1.588881726285     0.000000000000\n'
        ' 8     4.479198937911    -0.283799069521     0.000000000000\n'
        '$end\n')
PEER = {1: 0.2473749776, 2: 0.2918163635, 3: 0.3231961702}


def passes(out):
    """The passes of the right vector (up to its summary line) and of the
    left one (after it, lines with an energy), and the not-converged lines."""
    at = out.find('\n Total Energy =')
    start = out.find(' state=')
    line = re.compile(r'\n it\. *\d+: E = +\S+, G = ')
    right = len(line.findall(out[start:at if at >= 0 else len(out)]))
    left = len(line.findall(out[at:])) if at >= 0 else 0
    return right, left, re.findall(r'\((right|left) vector\): not converged', out)


def job(exe, task, state, convergence):
    text = ('$system memory=500 disk=-1000 $end\n'
            '$control task=%s theory=ccsdsd basis=cc-pVDZ state=%d $end\n' % (task, state) +
            '$scf convergence=%s $end\n$integral cutij=1e-14 $end\n' % convergence + HNCO)
    return run_job(exe, text, 1, {}, require_energy=False)


def main():
    print('%-28s %-6s %5s %6s %6s %-14s %14s %10s' %
          ('executable', 'conv', 'state', 'right', 'left', 'unconverged', 'excitation', '- psi4'))
    for exe in EXES:
        for convergence in ('1e-8', '1e-10'):
            for state in (1, 2, 3):
                e = job(exe, 'energy', state, convergence)
                g = job(exe, 'gradient', state, convergence)
                right, _, failed_e = passes(e['out'])
                _, left, failed_g = passes(g['out'])
                ccsd = re.search(r'E\(CCSD\) = +(\S+)', e['out'])
                omega = (e['energy'] - float(ccsd.group(1))
                         if e['energy'] is not None and ccsd else float('nan'))
                print('%-28s %-6s %5d %6d %6d %-14s %14.10f %10.1e' %
                      (exe[-28:], convergence, state, right, left,
                       ','.join(sorted(set(failed_e + failed_g))) or '-', omega,
                       omega - PEER[state]))
                sys.stdout.flush()


if __name__ == '__main__':
    main()

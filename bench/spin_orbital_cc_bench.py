#!/usr/bin/env python3
"""CCSD through the spin-orbital family (theory S_CCSD: amplitudes, left
vectors and response densities) on one process: the hydroxyl radical
cc-pVDZ (UHF reference) beside the spin-blocked CCSD of the same reference
(theory CCSD, restrict=0), and closed-shell water cc-pVDZ and 6-31G*
(spherical); all electrons correlated. Prints the wall and cpu seconds, the
amplitude steps (" E=" and inner lines), the left-vector passes (" ZT="),
the energy and the ratio to the peer's CCSD energy run (see PEER; the peer
is never run from here).

Usage: bench/spin_orbital_cc_bench.py [build/talvero]
(geometries: /work/shared/reference/geometries/oh.xyz and water.xyz, or
TALVERO_GEOMETRIES).

Figures of 2026-12-29 (shared machine, 15 cores, load 5 to 16, one core
each, best of 2; "steps": amplitude steps, outer and inner; "left":
left-vector passes; the energies and every printed residual norm are the
same before and after to the printed digits):

  theory  mol    basis    before  after  steps left  energy          /peer
  S_CCSD  oh     cc-pVDZ   13.36   7.55     68   43  -75.5593598079  5.28
  CCSD    oh     cc-pVDZ    0.26   0.27      -    -  -75.5593598079  0.19
  S_CCSD  water  cc-pVDZ   27.45  15.06     55   31  -76.2400994788 12.76
  S_CCSD  water  6-31G*    10.01   5.64     54   31  -76.2043430890  4.87

(wall seconds; CCSD is the spin-blocked family on the same UHF reference.)
Before: the four ring products of the doubles kernels and the whole
four-virtual ladder as matrix products over every element, the oooo
intermediate of the singles-weight term of the left vectors by an
eight-index nest, the one-index intermediates as scalar loops. After: for
exactly antisymmetric doubles (which the drivers keep, the pair product of
the singles now formed so that it is) one ring product serves for four and
the ladder runs over the pairs c < d for the elements the antisymmetrising
visit reads (the integral blocks are made antisymmetric to the last bit as
well, by reading both orders of a same-spin Coulomb integral at one place);
the oooo intermediate through a half-transformed copy; the
one-index intermediates as matrix products over blocks.

The goal of 4x the peer is not reached (5.3x for OH, 4.9x and 12.8x for water,
whose peer run is spin-adapted closed-shell CCSD). What is left is mostly the
matrix products of the quadratic doubles term (about 45 % of the run: six
calls per amplitude step and four per left pass, two (No Nv)^3 products
each) and the left-vector and density work that the peer's energy run does
not do (about half of the S_CCSD run).
"""
import os
import re
import sys

from cc_bench_support import molecule_group, run_job

HERE = os.path.dirname(os.path.abspath(__file__))
ARGS = [a for a in sys.argv[1:] if not a.startswith('--')]
EXE = ARGS[0] if ARGS else os.path.join(HERE, '..', 'build', 'talvero')
# Peer CCSD energies, psi4 1.3.2 run by hand as a black box on one thread
# (C1, PK integrals, no frozen core, e/d_convergence 1e-10, r_convergence
# 1e-9), wall seconds on 2026-12-29: UHF-CCSD of OH cc-pVDZ
# (-75.559359808957), RHF-CCSD of water cc-pVDZ (-76.240099480267) and
# 6-31G* with puream (-76.204343092187).
PEER = {('oh', 'cc-pVDZ'): 1.43, ('water', 'cc-pVDZ'): 1.18, ('water', '6-31G*'): 1.16}
RUNS = 2
CASES = [('S_CCSD', 'oh', 'cc-pVDZ'), ('CCSD', 'oh', 'cc-pVDZ'),
         ('S_CCSD', 'water', 'cc-pVDZ'), ('S_CCSD', 'water', '6-31G*')]


def run(theory, molecule, basis):
    mult = 2 if molecule == 'oh' else 1
    scf = 'restrict=0' if mult == 2 else ''
    text = ('$system memory=512 disk=-512 $end\n' +
            '$control task=energy theory=%s basis=%s $end\n' % (theory, basis) +
            '$scf convergence=1e-10 core=0 %s $end\n' % scf +
            '$integral cutij=1e-14 $end\n') + molecule_group(molecule, mult)
    return run_job(EXE, text, 1, {})


print('%-7s %-6s %-8s %7s %7s %6s %5s %18s %6s' %
      ('theory', 'mol', 'basis', 'wall', 'cpu', 'steps', 'left', 'energy', '/peer'))
for theory, molecule, basis in CASES:
    rows = [run(theory, molecule, basis) for _ in range(RUNS)]
    r = min(rows, key=lambda x: x['wall'])
    steps = len(re.findall(r'G=', r['out'])) - len(re.findall(r' ZT=', r['out']))
    left = len(re.findall(r' ZT=', r['out']))
    print('%-7s %-6s %-8s %7.2f %7.2f %6d %5d %18.10f %6.2f' %
          (theory, molecule, basis, r['wall'], r['cpu'], steps, left, r['energy'],
           r['wall'] / PEER[(molecule, basis)]))
    sys.stdout.flush()

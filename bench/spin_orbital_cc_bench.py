#!/usr/bin/env python3
"""CCSD through the spin-orbital family (theory S_CCSD: amplitudes, left
vectors and response densities) on one process: the hydroxyl radical
cc-pVDZ (UHF reference) beside the spin-blocked CCSD of the same reference
(theory CCSD, restrict=0), closed-shell water cc-pVDZ and 6-31G*
(spherical), and the CC2 ground and first excited state of water (S_CC2,
state=1); all electrons correlated. Prints first the per-call seconds of the
costliest doubles kernels at the (No, Nv) of water 6-31G* and cc-pVDZ (from
build/bench/spin_orbital_kernels_bench, when built), then per case the best
and median wall and the best cpu seconds of three runs, the amplitude steps
(" E=" and inner lines), the left-vector passes (" ZT="), the energy and the
ratios to the peer's CCSD run by wall and by cpu seconds (see PEER; the peer
is never run from here). --water runs the water cases only.

Usage: bench/spin_orbital_cc_bench.py [build/talvero] [--water]
(geometries: /work/shared/reference/geometries/oh.xyz and water.xyz, or
TALVERO_GEOMETRIES).

Figures of 2026-12-29 (shared machine, 15 cores, load 5 to 16, best of 2,
wall seconds): S_CCSD OH cc-pVDZ 13.36 -> 7.55, water cc-pVDZ 27.45 ->
15.06, water 6-31G* 10.01 -> 5.64 (one ring product for four on exactly
antisymmetric doubles, the four-virtual ladder over the pairs c < d, the
oooo intermediate of the left vectors through a half-transformed copy, the
one-index intermediates as matrix products).

Figures of 2026-12-30 (the same machine at load 29 to 33, so about half as
fast as the day before; base and new builds run alternately, three runs each,
cpu seconds, best of 3; the energies, every printed residual norm and the
excitation energies are the same to the printed digits):

  theory  mol    basis    IE  before  after  steps left  peer cpu  after/peer
  S_CCSD  water  6-31G*    0    8.35   6.52     54   31      1.23   5.3
  S_CCSD  water  cc-pVDZ   0   23.79  17.42     55   31      1.53  11.4
  S_CC2   water  6-31G*    1    1.18   0.73     23    -      1.23   0.59
  S_CC2   water  cc-pVDZ   1    3.53   2.06     24    -      1.53   1.35

  With the Fock products of the linear doubles terms as matrix products and
  the left-vector singles term no longer transforming Nv times too many
  columns, at load 30 to 35: S_CCSD water 6-31G* 9.03 -> 6.31 and cc-pVDZ
  29.83 -> 21.00 cpu seconds (best of 3 against the same base; after/before
  0.70 for both).

  per call (s)                  (10, 26)  (10, 38)
  so_t2_residual_t2_linear        0.0113    0.0207
  so_t2_residual_quadratic        0.0094    0.0224
  so_t2_residual_t1_nonlinear     0.0126    0.0406
  so_sd_bilinear_terms_full       0.0196    0.0655
  so_cc2_jacobian_product         0.0245    0.0813  (0.0444, 0.1326 before)

After: the quadratic doubles group of the residual as the bilinear form of
rank two in T2 and the singles pairs (two quadratic products instead of
three) and its derivative as the form of rank four (four instead of six);
in the left passes the quadratic terms whose operands stay fixed keep their
intermediates, and the bilinear terms of T2 and of the singles pairs run as
one call (their doubles part does not depend on that argument); the CC2
residual's and Jacobian's singles products of the four-virtual and vvvo
blocks, their oo and vv intermediates and the Jacobian's cubic and quartic
singles terms as matrix products; the matrix products pack their B panels
once per summation chunk for all row tiles.

The goal of 4x the peer is met by the CC2 excited state, not by S_CCSD
(5.3x and 11.4x by cpu; the peer's wall seconds hold some 7 s of start-up
waiting on that day). What is left: the amplitude solver's derivative steps
(about two thirds of the run: eight (No Nv)^3 products of the quadratic term
and four of the singles-doubles terms per step, 55 steps against the peer's
DIIS) and the left vectors and densities (about a third), which the
dispatch table runs after every CCSD energy.

Figures of 2026-12-31 (one process pinned to one core, cpu seconds, best of
3; base and new builds alternating, then the peer's whole run (SCF and
CCSD, 15 iterations) on the same core, alternating with the new build; load
9 to 14 on 15 cores; the energies and every printed line the same to the
last digit):

  theory  mol    basis    before  after  peer cpu (wall)  after/peer cpu (wall)
  S_CCSD  water  6-31G*     4.06   2.58     0.95 (1.18)     2.7 (2.2)
  S_CCSD  water  cc-pVDZ   10.76   6.91     1.12 (1.36)     6.2 (5.2)

  per call (s), load 10     (10, 26)  (10, 38)
  so_t2_residual_t2_linear    0.0038    0.0091  (0.0109 before, load 3)
  so_t2_residual_quadratic    0.0055    0.0101  (0.0133)
  so_t2_residual_t1_nonlinear 0.0054    0.0135  (0.0214)
  so_sd_bilinear_terms_full   0.0126    0.0322  (0.0370)

After: the ring part of the quadratic term is symmetric in its two outer
operands (so_quadratic_rings), so the derivative's four quadratic products
take two ring evaluations (the one along the singles step from the outer
product of the singles, never formed) and the left passes take theirs from
the kept intermediates twice; on exactly antisymmetric operands the oooo-type
intermediates and ladders run over index pairs (a tenth of the products),
the vvvo contractions over the pairs e < f, and the Fock and one-index
products by transposition instead of one small product per (i, j); the
non-linear singles-doubles terms gather their element loops into matrix
products; the vovo parts of the left-vector densities are matrix products.

S_CCSD 6-31G* meets the goal of 4x, cc-pVDZ does not (6.2x). The left
vectors and densities stay in an energy run: their " ZT=" lines, " HD=" and
the Doo and Dvv matrices are part of its printed output. What is left for
cc-pVDZ: the derivative steps (55, against the peer's 15 DIIS iterations;
the step count is fixed by the printed line-search scheme) at about seven
(No Nv)^3 products a step (three of the quadratic rings; two rings and two
half-size vvvo contractions of the singles-doubles terms; the ring of the
linear terms), and the left passes' bilinear terms (about 0.03 s a pass);
the derivative steps are about 55% of the run, the left vectors and
densities about 40%.

Later on 2026-12-31 (one process pinned to one core; base and new builds and
the peer's whole run alternating on that core, three rounds; load 22 to 24 on
15 cores, the core shared, so cpu seconds, best of 3; the peer's cpu is user
plus system; every printed line the same to the last digit):

  theory  mol    basis    before  after  peer cpu  after/peer
  S_CCSD  water  6-31G*     2.52   1.90      0.94     2.0
  S_CCSD  water  cc-pVDZ    6.71   4.66      1.07     4.4

  per call (s), (No, Nv) = (10, 38)   before   after
  so_t2_residual_t2_linear            0.0078   0.0077
  so_t2_residual_quadratic            0.0098   0.0097
  so_t2_residual_t1_nonlinear         0.0131   0.0097
  so_sd_bilinear_terms_full           0.0323   0.0262
  so_ccsd_residual_derivative         0.068    0.048

After: the ring products of a derivative step, which all have the form
so_add_ring_products(Y2, B, Q, w), gathered by their doubles operand B (X2,
the outer product of the singles taken without forming it, and T2 + s/6)
with their Q summed first, and the quadratic rings' symmetry used to put X2
behind: three (No Nv)^3 products a step for six; in the left passes all
rings have Z2 behind and Q that stay fixed, so two sums formed once serve
every pass (two products for four); the vvvo contraction over the occupied
pairs as well; the one-index reductions of the singles-doubles, left-vector
and density kernels as matrix products. The matrix-multiply kernel reaches
about 29 GF/s on the (No Nv)^3 shapes (about 60 to 75% of the core's
multiply-add peak without fused operations); about 20% of the run is the
packing of the many thin products (k or n = No).

The goal of 4x is still missed for cc-pVDZ (4.4x by cpu at that load). What
is left: three (No Nv)^3 products and the vvvv ladder per derivative step
(51 steps), and per left pass (31) the two ring products, two of the
bilinear kernel (Pvovo and the vvvo-Dv product) and the intermediates of
that kernel that depend on T1 and T2 only and are formed again every pass.

Figures of 2026-12-31, later still (one process pinned to one core; base and
new builds and the peer's whole run alternating on that core, three rounds;
cpu seconds, best of 3; every printed line the same to the last digit, the
store's "Memory used" line 4.6 MB higher for the kept intermediates):

  theory  mol    basis    load   before  after  peer cpu  after/peer
  S_CCSD  water  6-31G*   12-14    1.84   1.72      0.88     2.0
  S_CCSD  water  cc-pVDZ  12-14    4.79   4.36      1.04     4.2
  S_CCSD  water  6-31G*   23-25    1.84   1.68      0.98     1.7
  S_CCSD  water  cc-pVDZ  23-25    4.73   4.29      1.14     3.8

After: the matrix products write a plain C in place instead of through a
gathered tile, copy short panel runs in line and transpose panels two rows at
a time (the memory copies of the thin products fell from about 19% of the
run to about 11%); the left passes form the intermediates of the bilinear
terms that depend on T1 and T2 + O(T1, T1)/6 only once
(so_sd_bilinear_full_form; a pass applies them, 0.016 s for the whole
kernel's 0.025 s at (10, 38)); the pair-differenced vvvv and oooo ladder
integrals are formed once per solver (so_ladder_pairs) instead of in every
derivative step and left pass. A panel-free product for summations of at
most 16 was tried and dropped: the thin products are bound by memory traffic
(about 8 GF/s either way).

S_CCSD cc-pVDZ meets 4x at load 23-25 (3.8x), not at load 12-14 (4.2x;
the peer's cpu seconds vary by 10% between rounds). What is left: the matrix-multiply kernel is about 55%
of the run at 28 GF/s on the (No Nv)^3 shapes (four such products per
derivative step: the ring intermediate of T2 + s/2 and three ring products;
51 steps); the thin products (k or n = No) run at 8 to 20 GF/s; the left
passes (31) still apply about 0.016 s of bilinear terms and two ring
products each.

Last figures of 2026-12-31 (one process pinned to one core; base and new
builds and the peer's whole run alternating on that core, three rounds; load
7 to 8 on 15 cores; cpu seconds, best of 3; every printed line of S_CCSD and
of the S_CC2 excited state the same to the last digit, the store's "Memory
used" line 0.2 MB higher):

  theory  mol    basis    before  after  peer cpu  after/peer
  S_CCSD  water  6-31G*     1.70   1.68      0.95     1.8
  S_CCSD  water  cc-pVDZ    4.40   4.36      1.06     4.1

After: the antisymmetry of a doubles operand tested once by the caller and
passed to the kernels that take it (so_antisymmetry; Z2 once a left pass, V
once, X2 and T2 + s/6 once a derivative step); in the left passes the
intermediates of the vvoo-block bilinear terms (so_sd_bilinear_vvoo_form)
and of the singles term with V contracted first (so_vo_vo_vvoo_form) formed
once; the pair differences of Rvvvo formed once per solver (so_vvvo_pairs).
Each is about 1% of the run (a profile: the antisymmetry tests 2.4% -> 1.7%,
the two left-pass kernels 2.5% -> 1.7%, the Rvvvo pair contraction 0.7% ->
0.1%), together 1 to 2.5% between rounds, near the spread of the runs. A
blockwise antisymmetry test without a branch per element was tried and
dropped (0.08 to 0.10 ms a call against 0.06 ms at (10, 38)).

The goal of 4x for cc-pVDZ stays borderline (4.1x at this load; 3.8 to 4.2x
the round before). What is left is the matrix-multiply kernel (about 57% of
the run at about 28 GF/s on the (No Nv)^3 shapes) and the memory copies and
panel packing of the thin products (about 11%); the remaining small items are
well under 1% each.

Figures of 2026-12-31, evening (one process pinned to one core; base and new
builds and the peer's whole run alternating on that core, three rounds; load
14 to 15 on 15 cores; cpu seconds (user plus system), best of 3; every
printed line of S_CCSD and of the S_CC2 excited state the same to the last
digit):

  theory  mol    basis    IE  before  after  peer cpu  after/peer
  S_CCSD  water  6-31G*    0    1.66   1.35      0.97     1.4
  S_CCSD  water  cc-pVDZ   0    4.28   3.23      1.15     2.8
  S_CC2   water  6-31G*    1    0.60   0.60      0.97     0.62
  S_CC2   water  cc-pVDZ   1    1.78   1.78      1.15     1.5

  per call (s), spins unknown (as before) and known,
  operands conserving spin       (10, 26)         (10, 38)
  so_t2_residual_t2_linear     0.0026  0.0015   0.0082  0.0047
  so_t2_residual_quadratic     0.0035  0.0018   0.0098  0.0042
  so_t2_residual_t1_nonlinear  0.0041  0.0027   0.0100  0.0065
  so_sd_bilinear_terms_full    0.0089  0.0066   0.0236  0.0173
  so_cc2_jacobian_product      0.0181  0.0175   0.0530  0.0527
  so_ccsd_residual_derivative  0.0188  0.0151   0.0475  0.0365

After: the spins of the spin orbitals are known to the kernels (so_dims
noa, nva: the alpha ones come first among the occupied and among the
virtual spin orbitals), and with a UHF or RHF reference every integral block
and every amplitude vanishes exactly unless spin is conserved. The products
over compound indices then take only their nonzero spin blocks (rows and
columns gathered by the spin classes of their index pairs): the ring
products and the ring intermediate ((No Nv)^3, three blocks, about a sixth of
the product), the vvvv pair ladder and the vvvo pair contraction (pairs of
like spins against pairs of like spins), and the vovo, vooo and oovo
contractions of the singles-doubles and left-vector kernels. Each product
tests the zero blocks of its operands first and takes the full product when
one holds a nonzero element (drawn arrays, spins unknown), so the results
are those of the full products up to the order of the sums. The
multiply kernel fell from about 56% of the run to about 40% (a profile of
the cc-pVDZ run).

S_CCSD cc-pVDZ now meets the goal with a margin (2.8x by cpu at this load;
the peer's cpu seconds vary by 10% between rounds). The CC2 excited state is
unchanged (its Jacobian's costs are element loops over the vvvo and vvvv
blocks with the singles, not these products). What is left for S_CCSD: the
one-index products of the quadratic term (Xvv^T B, B Xoo: thin products on
the full vvoo array, about 12% of the run), the non-linear singles-doubles
terms (about 13%) and the left passes' bilinear terms (about 11%), the
packing of the thin products (about 6%) and the passes over whole vvoo
arrays (copies, fills, antisymmetry tests, about 10%): the arrays are held in
full, so a storage by spin blocks would be the next step.
"""
import os
import re
import subprocess
import sys

from cc_bench_support import molecule_group, run_job

HERE = os.path.dirname(os.path.abspath(__file__))
ARGS = [a for a in sys.argv[1:] if not a.startswith('--')]
EXE = ARGS[0] if ARGS else os.path.join(HERE, '..', 'build', 'talvero')
KERNELS = os.path.join(os.path.dirname(os.path.abspath(EXE)), 'bench', 'spin_orbital_kernels_bench')
# Peer CCSD runs, psi4 1.3.2 by hand as a black box on one thread (psi4 -n 1;
# C1, PK integrals, no frozen core, e/d_convergence 1e-10, r_convergence
# 1e-9; the peer is never run from here): (wall, cpu) seconds of the whole
# run. UHF-CCSD of OH cc-pVDZ (-75.559359808957) of 2026-12-29 (wall only);
# RHF-CCSD of water cc-pVDZ (-76.240099480267) and 6-31G* with puream
# (-76.204343092187) of 2026-12-31, pinned to one core at load 9 to 14,
# best of 3 (wall and cpu apart).
PEER = {('oh', 'cc-pVDZ'): (1.43, 1.43), ('water', 'cc-pVDZ'): (1.36, 1.12),
        ('water', '6-31G*'): (1.18, 0.95)}
RUNS = 3
# (theory, molecule, basis, state): S_CC2 with state=1 follows the first
# excited state from its CIS start after the ground state.
CASES = [('S_CCSD', 'oh', 'cc-pVDZ', 0), ('CCSD', 'oh', 'cc-pVDZ', 0),
         ('S_CCSD', 'water', 'cc-pVDZ', 0), ('S_CCSD', 'water', '6-31G*', 0),
         ('S_CC2', 'water', 'cc-pVDZ', 1), ('S_CC2', 'water', '6-31G*', 1)]
if '--water' in sys.argv:
    CASES = [c for c in CASES if c[1] == 'water']


def run(theory, molecule, basis, state):
    mult = 2 if molecule == 'oh' else 1
    scf = 'restrict=0' if mult == 2 else ''
    st = ' state=%d' % state if state else ''
    text = ('$system memory=512 disk=-512 $end\n' +
            '$control task=energy theory=%s basis=%s%s $end\n' % (theory, basis, st) +
            '$scf convergence=1e-10 core=0 %s $end\n' % scf +
            '$integral cutij=1e-14 $end\n') + molecule_group(molecule, mult)
    return run_job(EXE, text, 1, {})


def kernel_times():
    """Per-call seconds of the doubles kernels by (No, Nv), from the kernel
    benchmark (random antisymmetric operands, best of 3)."""
    if not os.path.exists(KERNELS):
        return {}
    out = subprocess.run([KERNELS, '3', 'doubles'], capture_output=True, text=True).stdout
    times, size = {}, None
    for line in out.split('\n'):
        m = re.match(r' No = (\d+), Nv = (\d+)(, spins)?', line)
        if m:
            size = '(%s, %s)%s' % (m.group(1), m.group(2), 's' if m.group(3) else '')
        m = re.match(r' +(so_\w+) +(\S+) s', line)
        if m and size:
            times.setdefault(m.group(1), {})[size] = float(m.group(2))
    return times


times = kernel_times()
if times:
    sizes = sorted({s for t in times.values() for s in t}, key=lambda s: (s.endswith('s'), s))
    # The ratio of the last size with spins known to the same size without.
    last, plain = sizes[-1], sizes[-1].rstrip('s')
    print('per-call seconds by (No, Nv) (s: spins known, operands conserving spin); last column:'
          ' %s against %s' % (last, plain))
    print('%-30s' % 'kernel' + ''.join(' %12s' % s for s in sizes) + ' %7s' % 'ratio')
    for name, t in times.items():
        print('%-30s' % name + ''.join(' %12.4f' % t.get(s, 0.0) for s in sizes) +
              ' %7.2f' % (t[last] / t[plain] if t.get(plain) and last in t else 0.0))
    print()
print('%-7s %-6s %-8s %2s %7s %7s %7s %6s %5s %18s %6s %6s' %
      ('theory', 'mol', 'basis', 'IE', 'wall', 'median', 'cpu', 'steps', 'left', 'energy',
       '/peer', 'cpu/p'))
for theory, molecule, basis, state in CASES:
    rows = [run(theory, molecule, basis, state) for _ in range(RUNS)]
    r = min(rows, key=lambda x: x['wall'])
    median = sorted(x['wall'] for x in rows)[len(rows) // 2]
    steps = len(re.findall(r'G=', r['out'])) - len(re.findall(r' ZT=', r['out']))
    left = len(re.findall(r' ZT=', r['out']))
    peer = PEER[(molecule, basis)]
    print('%-7s %-6s %-8s %2d %7.2f %7.2f %7.2f %6d %5d %18.10f %6.2f %6.2f' %
          (theory, molecule, basis, state, r['wall'], median, r['cpu'], steps, left, r['energy'],
           r['wall'] / peer[0], r['cpu'] / peer[1]))
    sys.stdout.flush()

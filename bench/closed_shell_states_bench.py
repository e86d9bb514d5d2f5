#!/usr/bin/env python3
"""The distributed closed-shell excited states of water cc-pVTZ (58
functions, all electrons correlated, stored four-virtual ladder) on 1 and 4
processes: CCSDSD with one excited state (state=1,2) against the CCSD
ground state alone, so that the state costs the difference of the two
runs; CIS2 with K = 2 and K = 11 states (state=1,K, state 0 the correlated
ground state), so that one more state costs (wall(11) - wall(2)) / 9. The
parallel efficiency of a state is t(1) / (4 t(4)) (goal at or above 70 %).

Usage: bench/closed_shell_states_bench.py [build/talvero]
(geometries: /work/shared/reference/geometries, or TALVERO_GEOMETRIES).

Figures of 2026-12-29 (shared machine, 15 cores, load average about 12
from other jobs; best of 3; mpich):

  run                    np    wall     cpu            energy
  CCSD                    1    1.38    1.37    -76.3379935417
  CCSDSD state=1,2        1    4.19    4.13    -76.0394911016
  CIS2 state=1,2          1    0.29    0.28    -76.0250255538
  CIS2 state=1,11         1    0.89    0.87    -76.0250255538
  CCSD                    4    0.93    3.56    -76.3379935417
  CCSDSD state=1,2        4    3.01   11.91    -76.0394911016
  CIS2 state=1,2          4    0.22    0.76    -76.0250255538
  CIS2 state=1,11         4    0.64    2.43    -76.0250255538

  CCSDSD state: 2.80 s (1), 2.09 s (4), efficiency 34 %
  CIS2 per state: 0.067 s (1), 0.047 s (4), efficiency 36 %

The goal of 70 % is not met. In the CCSDSD state the group timer
"vvvooo terms" (the ring and three-virtual terms of the right and left
iterations) takes 1.4 s on one process and 1.2 s on each of four (4.9 s
cpu in all): those terms do not divide over the processes, while the
ladder ("vvvvoo terms", 0.5 s against 0.2 s each) does. The CCSD ground
state shows the same (0.4 s against 0.3 s each), so the ring kernels over
the distributed doubles records are where the parallel time goes. The
CCSDSD state on one process (2.8 s) is half the in-core R_CCSDSD state
(5.5 s, bench/incore_cc_states_bench.py).

Figures of 2026-12-30 (same machine, load average 16 from other jobs, so
the four-process runs wait on shared cores; best of 3):

  CCSDSD state: 3.06 s (1), 1.77 s (4), efficiency 43 %
  CIS2 per state: 0.071 s (1), 0.037 s (4), efficiency 49 %

and, single runs at load average 6: CCSDSD state 2.72 s (1), 1.16 s (4),
59 %. A sampling profile of the four-process CCSDSD state (perf, one
process at a time) puts half of each process's time in message passing:
about 40 % of the state's time is the ring kernel "XacikYcbkj", half of it
waiting in the broadcasts of the X slices, which every process needs
whole (each process receives about 490 MB in the state, 25 000
messages in the run). With 5 occupied orbitals on 4 processes the
master holds two of the five dealt slices, so in the kernels where the
owner computes (all but the ring kernels, which share the left-over
slice) it does about 20 % more work than the others and they wait for
it at the next broadcast. Running the ring terms that share their
operands in one pass of the paired ring kernel cuts the data moved by
22 % but gave no measurable wall-time gain at this load, and it moves
the convergence of the excited-state solver test
(CcResidualsMpi.ExcitedStateSolverGivesEigenvectorsOfTheAmplitudeJacobian,
whose left iteration already takes 129-193 of its 200 passes) past
its limits, so it is not used.

Figures of 2026-12-31, after the operand slices of a batch travel in one
posted exchange (the ring kernels, the ladders, the pair-record kernels
XabklYabij and XalikYbkjl, the whole-record gathers) instead of one
broadcast per slice. Best of 3, the old and the new build run in turn on
the same 4 cores, mpich:

  load       build   CCSDSD state (1, 4, eff.)    CIS2 per state (1, 4, eff.)
  9-11       before  2.84 s  1.66 s  43 %          0.070 s  0.059 s  30 %
  9-11       after   3.16 s  1.43 s  55 %          0.073 s  0.062 s  30 %
  17-19      before  2.88 s  2.14 s  34 %          0.067 s  0.086 s  19 %
  17-19      after   3.01 s  1.74 s  43 %          0.084 s  0.042 s  50 %

(the one-process code is the same; its spread, 2.8-3.2 s, is load). The
four-process state is 14-19 % shorter; the goal of 70 % is still not met.
A sampling profile of one helper process in the CCSDSD state now puts 41 %
of its time in message passing: the ring kernel is 35 % of the state,
three quarters of it products and record copies; the rest waits mostly in
the owner-computes kernels (XbcakYcbij, XabckYckij, XijklYabkl and the
v^3 intermediates), where the master owns two of the five dealt slices
and does 40 % of the work, so their efficiency is at most 62 %. In CIS2
the master alone runs the subspace step of every pass (an eigenproblem of
the growing subspace, up to 119 vectors for 11 states, and the candidate
vectors), a quarter of the one-process solver time, while the others wait
for the convergence flag, and the singles-sigma kernels (XabcjYci, v^3
slices) are again owner-computes over the five occupied slices.

Figures of 2026-12-31 (later), after (a) the owner-computes v^3 kernels
XbcakYcbij and XabckYckij cut the occupied slice left over after dealing
(n_o mod P of them) by columns over all processes, and (b) every CIS2
process keeps the subspace vectors and forms the residuals and candidates
of its share of the states (the master keeps the subspace matrix, its
eigenproblem and the new vector). Best of 3, old and new build in turn on
cores 11-14, load average 7-10 (other helpers' test suites):

  build    CCSDSD state (1, 4, eff.)     CIS2 per state (1, 4, eff.)
  before   2.74 s  1.29 s  53 %           0.068 s  0.056 s  30 %
  after    2.87 s  1.38 s  52 %           0.071 s  0.050 s  35 %
  before   (a 4-process SCF stalled)      0.068 s  0.060 s  28 %
  after    2.84 s  (idem)                 0.068 s  0.052 s  33 %

CIS2 per state is 10-13 % shorter on four processes; the CCSDSD state
shows no change above the noise (a second run of the same pair stalled in
the 4-process SCF, so the state difference is lost). A sampling profile
(perf, one rank at a time, on-CPU samples) shows why: in the state solver
XbcakYcbij now takes 81/81 samples on the master/a helper (109/67
before), but those kernels are 5 % of the state; the master still does
about 19 % more work than a helper, spread over some twenty slice-local
kernels (vv-slab products, XabciYal, denominators, pair dots) in which it
owns two of the five dealt slices, and the ring kernel XacikYcbkj (36 % of
the state) runs at about 60 % with a fifth of its time in the transfers of
the whole X record that every process receives. Cutting the left-over
slice of the kernels where a v^3 slice meets only n_o columns (XabcjYci,
XabciYal, XabcjYcbij, XbcajYbcij) was tried and dropped: the product
there costs little more than reading the slice, so the owner, which reads
it whole to send the parts, saved nothing while the others gained the
transfers (master 128 -> 124 samples, helper 60 -> 94 in XabcjYci). In
CIS2 the master's own subspace work fell from 316 to 228 samples of the
K = 11 run; what is left there is the eigenproblem of the growing
subspace (up to 119 vectors, about 15 % of the one-process solver time),
which stays serial, and the owner-computes singles kernels above.

Figures of 2026-12-31 (later still), after the ring kernels keep the whole
X record between calls and move it again only when some process has
changed it (the scratch store stamps every change of a record): the
integrals, T2 and an intermediate used by several ring terms in a row now
travel once. The message counts do not depend on the load; those of the
CCSDSD state (CCSDSD run less CCSD run, 4 processes):

  build    master sends        each helper receives
  before   890 MB              494 MB in 8409 messages
  after    640 MB              327 MB in 6849 messages

Wall times, best of 6 and of 8 four-process runs (3 one-process), old and
new build in turn on cores 11-14, load average 16-21 (the machine's 13
shared cores all busy):

  build    CCSDSD state (1, 4, eff.)
  before   2.80 s  1.67 s  42 %      2.82 s  1.46 s  48 %
  after    2.79 s  1.39 s  50 %      2.72 s  1.40 s  48 %

The four-process state is 4-17 % shorter, near the noise at this load;
the goal of 70 % is still not met. What limits it: the master owns two of
the five dealt occupied slices in the slice-local kernels (at most 62 % there,
a finer dealing of the doubles records would change every kernel) and
does the replicated work besides; the ring products of the slice left
over are column parts of 13 columns. A sampling profile of a four-process
CIS2 run at this load puts under 2 % of the master's samples in the
program's own code and the rest in message passing: a CIS2 pass is some
40 collectives on a few hundred KB (the singles-sized kernels of the state
step, each broadcasting the vector and summing its result), so its time
on four processes is their latency, and it is not changed here (per state
0.061-0.066 s on one process, 0.053-0.064 s on four).

Figures of 2026-12-31 (evening), after the CIS2 sigma step became one
pass over the own slices with its partial sums sent together
(dcc_cis2_sigma) and the solver's sends of a pass were packed into two
broadcasts. Collectives per pass of the K = 11 run (109 passes, four
processes, counted on the master; they do not depend on the load):

  build    reductions   broadcasts   all-sums   barriers   blocking sends+receives   posted waits
  before   26 (67 KB)   24 (36 KB)   0          6          6.6 + 6.6 (144 KB)        0
  after     2 (48 KB)    3 (15 KB)   1          0          0                         1 (same blocks)

(before: 12 of the reductions and all barriers came from the timers of the
three labelled kernels of the step; the pair symmetrisation of the
vector's doubles was a chain of blocking exchanges.) The energies are the
same to the printed digits on 1 and 4 processes and before and after.

Wall times could not be separated from the load: the machine ran at load
average 14-23 on its 15 cores, every core busy with other helpers' jobs.
Best of 3 at load 13.5-14 (old and new build in turn, on the least busy
cores at each run):

  build    CIS2 per state (1, 4, eff.)
  before   0.062 s  0.046 s  34 %
  after    0.060 s  0.044 s  34 %

and best of 8 at load 20-21 gave meaningless differences (a negative per
state time for the old build). What is left is not the messages: a
profile of the new solver (wall clock per section, K = 11, four
processes, load 14) has on the master 0.20 s in the sigma steps, 0.12 s
in the eigenproblem of the growing subspace (0.10 s on one process) and
0.15 s in its serial bookkeeping after the candidates are summed (0.01 s
on one process: the master loses its core to other jobs there), while
each helper waits 0.27 s in the two broadcasts for it; on one process the
solver takes 0.60 s (steps 0.43 s). So the steps run at about 54 % on four
processes (the master owns two of the five occupied slices) and the
serial eigenproblem alone bounds the whole solver near 50 %; the 70 %
goal needs the eigenproblem of only the few lowest roots, or one shared
by all processes, and an even split of the left-over slice. With
MPIR_CVAR_POLLS_BEFORE_YIELD unset (spinning waits) the four-process runs
were as fast or faster at this load (K = 11 wall, three runs each: new
build 1.25/0.66/0.80 s spinning, 3.70/9.71/2.74 s yielding): a rank that
yields gives its core to other jobs and waits for a time slice when woken.

Figures of 2026-12-31 (last), after the owners of the occupied slices left
over by the dealing take a smaller column part of them in the kernels that
cut those slices (the ring kernels, XbcakYcbij, XabckYckij;
cck::left_over_first): the owners hold one slice more in every
owner-computes kernel, so while the left-over slices are at most half the
process count they take none of their columns (5 occupied orbitals on 4
processes: the master builds the 5 ring blocks of its own slice and none of
the fifth slice, each helper a third of it). On-CPU samples of the CCSDSD
state (perf, 1 kHz, every rank; work outside message passing), old and new
build in turn on cores 11-14:

  load   build    master   helpers          master / helper mean
  6-10   before   897      727 768 735      1.21
         after    885      790 862 825      1.07
  10     before   909      703 755 743      1.24
         after    854      826 756 762      1.09

(the ring kernel on the master 328-345 -> 281-289 samples, on a helper
307-356 -> 334-403). Wall times, old and new build in turn, best of 8
(one and four processes) and of 10 (four only):

  load      build    CCSD (1, 4)    CCSDSD (1, 4)   state (1, 4, eff.)
  13        before   1.28  0.76     3.79  1.87      2.51 s  1.11 s  57 %
  13        after    1.31  0.84     3.77  1.82      2.46 s  0.98 s  63 %
  16-20     before         0.91           2.28              1.37 s  46 %
  16-20     after          0.86           2.10              1.23 s  50 %

(the 16-20 efficiencies with the one-process state of the load-13 runs).
The four-process state is 10-12 % shorter; the goal of 70 % is still not
met. What is left: the master still does about 8 % more work than a helper,
over some twenty owner-computes kernels where it owns two of the five
slices (XabciYal, the vv-slab products, the slice combinations, XabcjYcbij,
XbcajYbcij: most read a slice for little arithmetic, so cutting them would
move about as much data as it saves work) and the four-virtual ladder, dealt
over the 53 virtuals (14 on the master); and 30-40 % of every process's
state samples are message passing (the X transfers of the ring kernels, the
sums onto the owners), which grows with the load.

Figures of 2026-12-31 (night), CIS2 only, after (a) the subspace
eigenproblem of every pass takes only the nstates lowest pairs
(eig_sym_lowest: the Householder reduction, then bisection and inverse
iteration for the wanted roots and their clusters and the back-
transformation of those vectors; the same pairs as eig_sym) and (b) the
two v^3 products of the occupied slice left over by the dealing (n_o mod P
= 1) are cut by pair rows over the helpers, with Rvvvo kept on every
process between calls. Why the eigenproblem cost 0.09 s: not a slow
method (Householder + bisection + inverse iteration), but 109 passes of
all O eigenpairs of the growing subspace (O = 11 .. 119, 0.8 ms each on
average); of that 0.059 s was the bisection and inverse iteration of all O
roots and 0.031 s the back-transformation of all O vectors, 0.014 s the
reduction. Only 11 roots are used: 0.022 s in all now, bit for bit the
same pairs on this run.

Wall-clock sections of the K = 11 solver (sum over its 109 passes, best
of 3 on the least busy cores; the four-process figures are the master's,
the helpers wait in the broadcast of the eigenpairs while it runs the
serial part):

  build    np  solver  sigma steps  eigenproblem  residuals+candidates
  before    1  0.47    0.32         0.089         0.053
  before    4  0.33    0.17         0.092         0.017
  after     1  0.39    0.31         0.023         0.051
  after     4  0.21    0.14         0.023         0.016

On four processes the master's own slice work in the sigma steps fell from
0.131 s (after (a) alone) to 0.106 s, the helpers' is 0.072-0.086 s. The printed line of every pass
costs 0.03-0.08 s more on four processes when mpiexec's proxy shares the
four pinned cores (its wake-up takes the master's core); the runs below
pin the ranks only (mpiexec -n 4 taskset -c ...).

Per state, best of 3, old and new build in turn, one process on one idle
core and four on four other idle ones, load average 10-11 (other helpers'
builds on the rest):

  build    CIS2 per state (1, 4, eff.)
  before   0.0537 s  0.0288 s  47 %
  after    0.0471 s  0.0226 s  52 %
  before   0.0534 s  0.0331 s  40 %
  after    0.0472 s  0.0240 s  49 %
  before   0.0558 s  0.0347 s  40 %      (load 7-10)
  after    0.0512 s  0.0253 s  51 %

The four-process state is 22-27 % shorter, the one-process one 8-12 %; the
goal of 70 % is not met. What is left on four processes (0.21 s of solver
against 0.39 s on one): the serial part of every pass on the master (the
reduction of the subspace matrix, 0.014 s, the sums of the new sigma
vector against the subspace and the record writes), during which the
helpers wait (0.028 s); the rest of the left-over slice in the sigma step
(its singles terms, t2 numerators, Q contractions: the owner still does
about 25 % more than a helper); and the latency of the four collectives
and two posted exchanges of each of the 120 sigma steps (a step is 1.2 ms
on four processes against 2.6 ms on one).

Figures of 2026-12-31 (night), CCSDSD only. A wall-clock timing of every message-passing
call, by the labelled kernel it was made in (a temporary build, four
processes, load 9), showed per process in the CCSDSD state: the ring kernels
(585 calls of XacikYcbkj, 0.65 ms each against 1.66 ms on one process)
0.36 s, of it 0.06-0.12 s waiting: 0.055 s in the gathers of the kept X
(stale in half of the calls), 0.033 s in the exchange of the Y slice left
over, and on the master 0.11 s for the helpers' parts (it builds one block
row, each helper 1.33); the four-occupied kernels XalikYbkjl, XabklYabij,
XklijYabkl 1.6-3.2 times slower on four processes than on one (one sum onto
the owner per result slice, five per call, for little arithmetic); and
0.22 s outside the labelled kernels against 0.28 s on one process (the
helpers waiting in the solver's broadcasts for the master's owner-computes
work). The collective timers of the labelled kernels (a barrier and a sum at
each start, a sum at each stop) cost at most 3 %: a build without them ran
the state in 1.07 s against 1.10 s. Then (a) XalikYbkjl, XabklYabij and
XklijYabkl form each result slice on its owner from kept whole copies of
the operand dealt over the other index, with no sums (the slice-wise
pattern stays for when the copies do not fit); (b) the ring kernels post
the gather of a kept X and add the terms of the own X slices while the
others travel, the owners prepare (spin-adapt) their slices before sending
them instead of every process preparing every slice, and the owner of a
left-over block receives all helpers' parts at once; (c) owner_batches sums
a batch of small result slices (at most 2^15 doubles) in one exchange, and
XbiklYbajl and XbjklYabil complete a batch of j (D_j, then the results) in
one sum each instead of a reduction and a broadcast per slice.

Messages of the CCSDSD state (CCSDSD run less CCSD run, four processes;
they do not depend on the load):

  build    master sends         each helper sends          each helper receives
  before   656 MB, 10661 msg    264-268 MB, 12186 msg      332 MB, 6849 msg
  after    584 MB,  9506 msg    206-210 MB, 10971 msg      290 MB, 6069 msg

Wall times, old and new build in turn, one process on the least busy core
and four on the four least busy cores at each run (other helpers' jobs move
between the cores), best of 14 (load 4.5-7), and on cores 11-14, best of 8
(load 10-13, four processes only, the state against the one-process state
of the first rows; "after" there is the build with (a) and (b) only):

  load     build    CCSD (1, 4)    CCSDSD (1, 4)   state (1, 4, eff.)
  4.5-7    before   1.18  0.66     3.46  1.70      2.28 s  1.04 s  55 %
  4.5-7    after    1.20  0.64     3.49  1.59      2.28 s  0.94 s  60 %
  10-13    before         0.72           1.89              1.16 s  49 %
  10-13    after          0.72           1.75              1.03 s  55 %

(the best single pair at load 6-7: 1.12 s and 0.96 s, 52 % and 63 %). The
four-process state is 9-11 % shorter; the goal of 70 % is not met. What is
left: the ring kernels are still 40 % of the four-process state, with about
0.2 ms of fixed cost per call (the sum of the kept copy's flags, the Y
slice left over, the parts, the kernel timers) over 585 calls, and the
master idle for a quarter of each (one block row against 1.33; sharing the
left-over row evenly gave 0.97 s against 1.00 s, inside the noise, so the
split is left as it is); the work outside the labelled kernels, where the
master owns two of the five occupied slices in the v^3 intermediates
(dcc_make_xabci_yal, dcc_make_xabcj_yci) and the vv-slab products and the
helpers wait for it; and the four-virtual ladder, 0.14 s against 0.11 s
ideal (14 of the 53 virtuals on the master).

Figures of 2026-12-31 (late), CCSDSD only, measured and nothing changed.
Compute-only wall time per rank (a temporary probe around the products,
outside the message passing) over the whole CCSDSD run, four processes on
idle cores 11-14, load 7.4, against one process on core 10:

  kernel          one process   master   helpers (least busy)
  ladder XabcdYcdij   0.631 s   (0.167)  (0.155)   14 / 13 of the 53 virtuals
  XabciYal            0.122 s   0.056    0.028-0.033
  XabcjYci            0.059 s   0.027    0.013-0.016

(the ladder's master and helper shares are the one-process time scaled by
their virtuals). A sampling profile of the whole run (perf, 1 kHz, dwarf
call graphs, ranks 0 and 1) gives the master 1210 samples of work outside
message passing against 1097 on a helper (+113 ms in a run of 1.78 s). The
excess has no single home: about 10-15 ms each in XabciYal, the square-
block combination, the vv-slab products (both sides), the doubles
denominators, XabcjYci, XajYbi, the ladder and several four-index pair
kernels, every one a slice-local step in which the master owns two of the
five occupied slices (one of the 53 virtuals more in the ladder). The
helpers' waits for it show up in the next collective (the sum of the
diagonal pair blocks: 41 samples on the helper, 3 on the master).

The ladder's left-over virtual (n_v mod P = 1) was then cut by its last
index c over the helpers (the master sends each helper its columns of the
slice together with the exchange of the Y batch; master 13 virtuals,
helpers 13 1/3): the probe showed the ladder products balanced (0.173,
0.173, 0.177, 0.167 s on the four ranks), and the results agreed on 1-4
processes, but the wall times did not move (old and new build in turn,
cores 11-14, load 7.3-7.9, best of 5: CCSDSD 1.524 / 1.528 s, CCSD 0.594 /
0.572 s, state 0.93 / 0.96 s; the one-process state on core 8 at load 8.5,
3.43 - 1.19 = 2.24 s, so 60 % both ways). The saving, about 8 ms of master
time, is under the noise, so the change is not kept; cutting XabciYal
(about 12 ms of excess on the master in the state) would gain as little
and add the transfers of its v^3 slice (an earlier round found the same).
Reaching 70 % needs the master's one extra occupied slice gone from all
the slice-local steps at once (a finer dealing of the doubles records),
not a cut in any one of them.

Figures of 2026-12-31 (late), CIS2 only. Wall-clock sections of the K = 11
solver (sum over its 118 passes; ranks pinned, one process on core 10, four
on cores 11-14, load average 8-10):

  np  rank     sigma steps  H column  eigenproblem  residuals  after the sum  in messages
  1   -        0.29-0.32    0.002     0.023         0.050      0.008-0.009    -
  4   master   0.13-0.23    0.002     0.023-0.029   0.015-0.020 0.009-0.014   0.007-0.03
  4   helpers  0.13-0.21    -         -             0.010-0.025 -             0.04-0.09

The serial part of a pass on the master is the eigenproblem (0.023 s), the
work after the summed candidates (0.008 s: the printed line, the candidate
overlaps, the new vector) and the H column (0.002 s); the helpers wait that
long in the two broadcasts. The per-pass record writes of the states, the
candidates and the new vector were never read before the solver ends: the
states are now written once after the last pass (the work after the sum
about 0.5 ms shorter on both process counts; energies, states and the 118
passes bit for bit the same). Per state, best of 6, old and new build
in turn:

  build    CIS2 per state (1, 4, eff.)
  before   0.0475 s  0.0256 s  46 %
  after    0.0490 s  0.0235 s  52 %
  before   0.0485 s  0.0252 s  48 %

(the K = 11 run on four processes 0.398-0.403 s with both builds; the
difference is noise). The goal of 70 % is not met. Even without any serial
part (0.033 s of the K = 11 run, little of the K = 2 run) the state would
take about 0.019 s on four processes, 62 %: a pass is a strict chain (sigma,
eigenproblem, residuals, new vector), so solving the eigenproblem on every
process shortens it only by the broadcast it saves, one latency per pass,
and that needs the sum of the sigma vector onto every process with Qoo and
Qvv kept there. What bounds the state is the sigma step: 1.1-1.9 ms on
four processes against 2.6 ms on one (0.133 s on every rank in the least
loaded run, 60 %), i.e. the owner's extra work on the left-over occupied
slice and the latency of its four collectives and two posted exchanges.

Figures of 2026-12-31 (close of day), CIS2 only, after (a) the solver
writes each pass line in one piece (it went out in some two dozen writes,
the output being unbuffered, and on four processes each write woke the
forwarding process on the master's core: 0.04-0.06 s of the K = 11 run,
during which the helpers waited for the new vector); (b) the sigma step
makes Rvvoo~ and R2~ of its own slices once per step instead of once per
half, the owner of the left-over slice keeps the t2 and t2~ it sends rows
of, and the Rvvvo slices read in the first half serve the second when the
memory stack has room. (The slices are read in place when the store in
memory has them on the 8-byte grid; in these runs it does not, so they
are copied.) Wall-clock sections of the K = 11 solver (sum over its 118
passes; best of 8, old and new build in turn, one process on core 10, four
on cores 11-14, load average 9-13; four-process figures are the master's,
helpers' in brackets):

  build   np  solver  sigma steps  first half     second half    eigenproblem  pass line
  before   1  0.284   0.224        0.119          0.091          0.020         0.006
  after    1  0.271   0.211        0.128          0.069          0.021         0.004
  before   4  0.124   0.087        0.034 (0.023)  0.025 (0.018)  0.019         0.043
  after    4  0.112   0.077        0.035 (0.020)  0.016 (0.012)  0.020         0.006

(the helpers' wait for the new vector fell from 0.047 to 0.010 s). Per
state, old and new build in turn, best of 20, 12 and 14 rounds:

  load    build    CIS2 per state (1, 4, eff.)
  5-9     before   0.0367 s  0.0227 s  40 %
          (a) only 0.0370 s  0.0193 s  48 %
  9-10    before   0.0373 s  0.0226 s  41 %
          after    0.0358 s  0.0184 s  49 %
  11      before   0.0395 s  0.0257 s  38 %
          after    0.0420 s  0.0189 s  56 %

The four-process state is 15-26 % shorter; the one-process one within its
noise (0.036-0.042 s for the same build). The goal of 70 % is not met. What
is left on four processes: the master still owns two of the five occupied
slices, and the work of a slice outside its v^3 products (the singles and
pair terms, the denominators, the spin adaptation, about half of a slice's
cost now) is not cut for the left-over one: its first half takes 0.035 s
on the master against 0.020 s on a helper; the serial eigenproblem (0.020
s), during which the helpers wait; and the latency of the step's
collectives (the broadcast of the vector, the sum of the kept copy's
flags, the all-sum between the halves, the sum onto the master).

Figures of 2026-12-31 (late evening), CCSDSD only, after (a)
dcc_oooo_vo_vo_to_vvoo gathers its o^4 record on every process and each
owner forms its result slices over every j (five sums of a v^2 o slice per
call before), (b) the four-occupied ladder XijklYabkl lets the owners form
their slices whole (its blocks are n_o^2 columns of products, too few to pay
for the exchange of the left-over parts), and (c) the labelled kernels start
and stop their group and term timers in one collective step
(timer_op_pair: one barrier and one sum at a start instead of two of each).
A sampling profile of the four-process state before (perf, 1 kHz, every
rank, load 6-9) had per rank 13-23 samples waiting in XijklYabkl, 15-18 in
dcc_oooo_vo_vo_to_vvoo (almost no work there) and 62-90 in the timers'
collectives, against 470-600 of work. Messages of the CCSDSD state
(CCSDSD run less CCSD run, four processes; they do not depend on the load):

  build    master sends        master receives       each helper sends
  before   585 MB,  9506 msg   244 MB, 11474 msg      207-211 MB, 10971 msg
  after    575 MB,  9596 msg   225 MB,  8292 msg      190-194 MB,  7969 msg

Wall times could not be separated from the load (7-13, other helpers'
builds and four-process jobs on the same cores; single runs stalled for
seconds in the timers' barrier with both builds). Best of 6-12, old and
new build in turn, each run on the four (one) least busy cores:

  build    state (4 processes)
  before   0.87  0.97  1.18  0.97  0.63 s
  after    1.03  0.98  0.97  0.67  0.72 s

(the one-process state, the same code in both builds, came out 1.25-1.99
s in the same runs). The energies are the same to every printed digit on 1
to 4 processes; dcc_oooo_vo_vo_to_vvoo now forms on any process count the
products of the one-process run.

Figures of 2026-12-31 (night, last), CIS2 only, after the sigma step keeps
what it forms from the reference alone (Rvvoo~ and R2~ of its own slices,
their share of E2) between calls while Rvvoo, Tvvoo and the orbital
energies are unchanged, and no longer writes Tvvoo again then. Wall-clock
sections of the solver summed over its passes (a temporary probe; best of
14, old and new build in turn, one process on core 10, four with each rank
on cores 11-14, load average 11.7-13; the per state figure is (solver(K =
11) - solver(K = 2)) / 9 on the master):

  build   np  solver K=11  sigma steps  eigenproblem  residuals  per state
  before   1  0.255        0.191        0.019         0.035      0.0243 s
  after    1  0.231        0.168        0.019         0.034      0.0220 s
  before   4  0.117        0.073        0.019         0.010      0.0107 s
  after    4  0.106        0.065        0.019         0.009      0.0097 s

The steps are 11-12 % shorter on both process counts, so the efficiency of
the solver's state stays at 56-57 %; states, energies and every pass line
are the same to the printed digits. Whole runs at this load did not
separate (the four-process K = 2 run alone spread over 0.20-1.05 s); the
wall time per state is besides the solver's the CIS states of the start
and the transition moments, formed on the master. What is left in the
solver on four processes: the serial eigenproblem (0.019 s, the helpers
wait for it), the master's extra work on the occupied slice left over by
the dealing outside its v^3 products (about 0.01 s: its singles and pair
terms, the Rvooo products), and the exchange of the pair symmetrisation
with the all-sum between the halves (about 0.016 s on every rank).

Figures of 2027-01-01, CIS2 only, after (a) every process runs the
subspace step of a pass on the same data (the H column, the lowest
eigenpairs, the new vector): the master broadcasts only the new sigma
vectors with their reference couplings, and the states' vectors,
candidates and residual norms, each formed by one process with zeros from
the others, are summed onto every process in one exchange, so all hold the
same bits (one collective and the eigenpairs' broadcast fewer per pass, no
serial bookkeeping on the master); (b) the residuals and candidates of a
process's states are matrix products over the whole subspace (X V, Y V,
X^T R, X W) instead of one vector at a time; (c) the states' vectors and
reference weights are written once, after the last pass. Wall-clock
sections of the solver summed over its passes (a temporary probe; best of
14, old and new build in turn, one process on core 9, four with each rank
pinned to one of cores 5-8, load average 10-13; the four-process figures
are the master's; per state is (K = 11 less K = 2) / 9 of the solver, the
CIS start and the transition moments):

  build   np  solver K=11  sigma steps  eigenproblem  residuals  per state
  before   1  0.213        0.152        0.020         0.036      0.0291 s
  after    1  0.182        0.149        0.021         0.008      0.0258 s
  before   4  0.124        0.078        0.020         0.010      0.0169 s
  after    4  0.109        0.068        0.021         0.004      0.0145 s

(before, the helpers waited 0.023 s for the eigenpairs and 0.008 s for the
new vector; now every process spends that time on the eigenproblem
itself). The state is 11 % shorter on one process and 14 % on four, so
the efficiency stays near 44 %; states, energies and every pass line are
the same to the printed digits on one and four processes. Whole runs at
this load did not separate on four processes (best of 10, cores 5-8:
0.0171 s before, 0.0180 s after; one process 0.0415 s and 0.0249 s).
What is left on four processes, per state: the sigma steps (0.0050 s of
0.0145 s, 1.2 ms a step on one process against 0.6 ms on four: the pair
symmetrisation's exchange and the sums, 0.12 ms and more a step on every
rank, and the master's second, left-over slice), the eigenproblem of the
growing subspace, now on every process but still serial in the chain of a
pass (0.0023 s), and the transition moments (0.0038 s against 0.0075 s on
one process, a chain of distributed kernels with several collectives
each); solving the eigenproblem redundantly removes waiting, not the step
itself, from the chain.

Figures of 2027-01-01 (morning), CIS2 only, after (a) the transition-moment
table forms once what its pairs share (dcc_cis2_pair_table: the reference
weights in one broadcast, the reference doubles T0, and each state's
first-order doubles, kept on the memory stack when every process has room:
11 formations instead of 21 for K = 11); (b) the sigma step trades the
pair-symmetrisation blocks of the doubles numerators while its first half
runs (the master's symmetrisation 90 -> 36 us a step) and checks the pair
denominators once per set of orbital energies; (c) the solver sums the
states' vectors once, after the last pass, and forms the new subspace
column and the candidates' overlaps four dot products at a time. Per
state, old and new build in turn, one process on one core and four on
four others (load average 5-10):

  change     best of   old (1, 4, eff.)         new (1, 4, eff.)
  (a)        16        0.0225  0.0129  43 %     0.0212  0.0118  45 %
  (b), (c)   40-50     0.0201  0.0115  44 %     0.0197  0.0110  45 %
  together   10        0.0221  0.0120  46 %     0.0212  0.0114  46 %

(the table itself, 19 pairs: 0.050-0.054 -> 0.041 s on one process,
0.028-0.029 -> 0.024 s on four; the solver alone, per state, 0.0148 ->
0.0143 s on one and 0.0078 -> 0.0069 s on four). Every energy, pass line
and table line is the same on 1 to 4 processes. The goal of 70 % is not
met. What bounds the four-process state now (per-rank probes of a pass,
about 610 us on four processes): the sigma step, 345 us, where the master
still does 25 us more in the first half and 40 us more in the second
(the additions of its left-over slice into y, whose order fixes the
sums); the subspace eigenproblem, 177 us on every process, 27 % of the
pass and serial in its chain; the CIS start, about 10 ms of the K = 11 run
on the master alone (the Davidson step's full eigenproblem); and, in the
table, the kernels' own collectives with the master's two of the five
occupied slices.

Figures of 2027-01-01 (morning), CCSDSD (and CIS2) on four processes,
after (a) the four-occupied ladder XijklYabkl gathers its small n_o^4
record alone, so that the pair record's kept whole copy (the one the ring
kernels keep) travels only when the pair record changes (157 gathers of
0.56 MB a run before); (b) the kept whole copies of kept_whole_record lie
in one block of memory shared by the processes when they run on one host
(msg_shared_open / _data / _close / _sync, an MPI shared window): each
owner prepares its slices in place after the flags' sum and one barrier
replaces the gather (a single process, several hosts, or a window that
cannot be made keep the private copy and the gather). Messages of the
CCSDSD state (CCSDSD run less CCSD run, four processes):

  build    master sends       master receives    each helper sends    each helper receives
  before   576 MB, 9484 msg   224 MB, 6716 msg   190-194 MB, 6663     287-288 MB, 5657
  after    343 MB, 7954 msg   108 MB, 5951 msg    73-77 MB, 5898      131-133 MB, 4637

Wall times, old and new build in turn, one process on one core and four
on four others, best of 8-14 (load 2-4 unless said):

  series                  old (1, 4, eff.)      new (1, 4, eff.)
  14 rounds               1.58  0.62  64 %      1.55  0.59  66 %
  12 rounds               1.60  0.67  60 %      1.61  0.66  61 %
  8 rounds                1.52  0.68  56 %      1.55  0.61  64 %
  8 rounds, all changes   1.51  0.66  58 %      1.54  0.62  62 %
  12 rounds, load 8-10    1.49  0.66  56 %      1.55  0.66  59 %

and CIS2 per state with all of this morning's changes (best of 10):
0.0230 / 0.0131 s (44 %) before, 0.0215 / 0.0110 s (49 %) after. The
four-process CCSDSD state is 0-10 % shorter; the goal of 70 % is not met.
What is left: the fixed data movement of each ring call (the left-over Y
slice and its parts; sharing the left-over row evenly cut the master's
wait from 0.075 to 0.02 s but not the ring's total or the wall time), and
the master's second occupied slice in the owner-computes kernels. A
sampling profile puts 15-22 % of the CPU samples on both process counts in
the kernel's clearing of fresh huge pages (the records of the CCSDSD
integral transformation first touched), the same share on one and four
processes.

Then the Davidson step of the CIS start (corr_davidson_subspace_step, also
the CIS and TDDFT solvers' step) forms only the lowest eigenpairs of its
subspace matrix, the ones it uses (eig_sym_lowest, the same pairs as
eig_sym; the CIS and TDDFT examples print the same to the last digit).
CIS2 per state with every change of the morning, old and new build in
turn, best of 10 (load 3-4): 0.0204 / 0.0110 s (46 %) before, 0.0184 /
0.0100 s (46 %) after: both process counts about 10 % shorter.

Figures of 2027-01-01 (morning), three changes. (a) CIS2 subspace step:
after the shared tridiagonal reduction each process solves only for the
states it owns (eig_sym_lowest_strided), and the new vector takes only the
top pair of the candidates' overlaps; a four-process pass 821 -> 734 us
(per rank probe, best of 20), the subspace part on the slowest rank about
200 -> 133 us, one process unchanged; the solver loop alone 19.4 / 9.0 ms
-> 19.7 / 7.9 ms per state (54 -> 63 %). (b) CIS2 pair densities: the
first-order doubles, the response doubles and the pair's doubles terms
are formed slice by slice in memory with their operands in one exchange;
the table of the K = 11 run (19 pairs) 39.4 -> 33.6 ms on one process and
23.0 -> 20.1 ms on four (best of 12; 43 -> 42 %). (c) Ring kernels: Y is
kept whole beside X on several processes, and the blocks left over are
split evenly over every process and sent while the full rounds are built;
state solver on four processes 0.709 -> 0.673 s (best of 10), the ring
kernel XacikYcbkj 0.262 -> 0.239 s, one process unchanged (1.775 /
1.777 s). The kernels' timers hold every process at each start (a barrier
and a sum per labelled call, about 2000 calls a state), so the extra work
of the master's second slice in one kernel cannot be made up in the next.
This script's figures, old and new build in turn (load 4-6):

  build    CCSDSD state (1, 4, eff.)     CIS2 per state (1, 4, eff.)
  before   1.732 s  0.864 s  50 %        0.0254 s  0.0199 s  32 %
  after    1.817 s  0.678 s  67 %        0.0236 s  0.0149 s  40 %

(best of 8 and of 16; the same build gave 45-53 % and 37-54 % in
separate rounds this morning, so only the probes resolve the changes).
The goal of 70 % is not met.

Figures of 2027-01-01 (noon), two changes. (a) Ring kernels: each
process's part of a block row left over is one run of the n_o n_v columns
of the slice (whole blocks where it covers them, at most two column
parts, one message to the owner) instead of a 13-column part of every
block; a product that narrow cost about 1.5 times more per column. Per
rank probe on the state solver, old and new in turn, best of 10 and of 8
(load 3.5-7): four processes 0.775 / 0.812 s -> 0.731 / 0.720 s, the ring
kernel XacikYcbkj 0.268 / 0.266 s -> 0.237 / 0.221 s; one process
unchanged. An even split was also tried for XbcakYcbij and XabckYckij and
dropped: 0.045 / 0.030 s per state against 0.041 / 0.024 s with the
owner-lighter one. (b) CIS2 table: the doubles slice left over by the
dealing (the master's second one on four processes) is formed by pair
columns over all processes in the first-order and the response doubles,
with R and the transposed Rvvvo kept whole on every process; probe over
the 19 pairs of the K = 11 run, 40 rounds in turn: four processes 21.5 ->
20.5 ms best, 26.2 -> 28.2 ms median (the flag exchanges of the kept
copies make the table more sensitive to a process losing its core), one
process 43.2 -> 42.7 ms. This script's figures, old and new build in turn
(a sanitizer build on other cores in the first pair of rounds):

  build    CCSDSD state (1, 4, eff.)     CIS2 per state (1, 4, eff.)
  before   2.063 s  1.273 s  41 %        0.0245 s  0.0173 s  35 %
  after    2.144 s  1.097 s  49 %        0.0270 s  0.0164 s  41 %
  before   1.902 s  1.233 s  39 %        0.0241 s  0.0165 s  37 %
  after    2.128 s  1.262 s  42 %        0.0261 s  0.0122 s  53 %

(best of 6-8 and of 12-16, while a fresh-clone test run took 30 min on
two cores against 21 min in the morning: the machine ran slower). The
goal of 70 % is not met.

Figures of 2027-01-01 (afternoon). (a) Record kernels read operand slices
in place when the store is held in memory (cck::slices::view: the vvvo
slices of the v^3 intermediates, the square-block combination, the
distributed dot products, the slab products, XabcjYcbij, XabjiYbi); the
four-virtual ladder and XbcajYbcij keep their copies, because their
products read the slice in tiles across its columns, which from the store
ran slower than one sequential copy (ladder 0.52 -> 0.57 s a run). Copies
in the CCSDSD state on one process (callgrind, the state solver only):
8.52 -> 7.21 G memcpy instructions, 31.8 -> 30.5 G in all; state solver
probe, old and new in turn, 1.809 -> 1.760 s on one process (best of 32),
0.724 -> 0.685 s on four (slowest rank, best of 20): 62.5 -> 64 %.
(b) What the work alone allows (callgrind instruction counts per rank,
build before (a), four processes; they do not depend on the machine's
load; work is the program's own code and memcpy, message passing left
out):

  section              one process   four: master   helpers      bound
  CCSDSD state solver  31.5 G        9.64 G         7.2-7.3 G    82 %
  CIS2 solver (K=11)   2.85 G        0.99 G         0.85-0.87 G  72 %

The four ranks of the CCSDSD state do the one-process work once between
them (22.98 G of the program's own code against 22.99 G); the master's
excess is its second occupied slice in the owner-computes steps (memcpy of
its slices 3.03 G against 1.81 G on a helper, mat_transpose_combine twice
a helper's). The CIS2 solver does 25 % more work on four processes than on
one: the reduction of the subspace matrix, which every rank runs for its
own roots (0.12 G on every rank, as on one process), and the master's
second slice. Even with no time in messages the CIS2 solver cannot pass
72 %, and the CCSDSD state has 12 points of room for every message and
wait. On this VM the cores' speed varies besides: with the four ranks
bound to cores 3-6, identical products (the ring kernel's own block rows)
took 1.4-1.8 times longer on one rank than on the others in each of three
runs, the rank changing between runs, and one-process runs fall into a
slow mode (the same CCSD kernels 0.53-0.58 s or 0.94-1.09 s, with 1-1.4 s
of system time for the first touch of fresh pages); the state solver took
2.10-3.57 s on one process and 1.16-1.36 s on four over 20 rounds there
(best 45 %), against 1.76 and 0.685 s on cores 7-10 an hour later.

Figures of 2027-01-03, after an energy job of CCSDSD stopped solving the
left vector (only the state's density needs it); the right vector takes
its 15 passes as before. Best of 3 at load average 16-28, old and new
build in turn:

  build    CCSDSD state (1, 4, eff.)
  before   1.21 s  0.45 s  67 %
  after    0.60 s  0.26 s  59 %
"""
import os
import sys

from cc_bench_support import molecule_group, run_job

HERE = os.path.dirname(os.path.abspath(__file__))
EXE = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, '..', 'build', 'talvero')
RUNS = 3


def run(np, theory, state):
    text = ('$system memory=2000 disk=-4000 $end\n'
            '$control task=energy theory=%s basis=cc-pVTZ%s $end\n' %
            (theory, ' state=%s' % state if state else '') +
            '$scf convergence=1e-8 core=0 $end\n$ci v4=1 $end\n') + molecule_group('water')
    return run_job(EXE, text, np, {})


def best(np, theory, state=''):
    return min((run(np, theory, state) for _ in range(RUNS)), key=lambda r: r['wall'])


def efficiency(t1, t4):
    return '%5.0f %%' % (100.0 * t1 / (4.0 * t4)) if t4 > 0 else '-'


print('%-22s %2s %7s %7s %17s' % ('run', 'np', 'wall', 'cpu', 'energy'))
walls = {}
for np in (1, 4):
    for theory, state in (('CCSD', ''), ('CCSDSD', '1,2'), ('CIS2', '1,2'), ('CIS2', '1,11')):
        r = best(np, theory, state)
        walls[(np, theory, state)] = r['wall']
        print('%-22s %2d %7.2f %7.2f %17.10f' %
              (theory + (' state=' + state if state else ''), np, r['wall'], r['cpu'], r['energy']))
        sys.stdout.flush()
state = {np: walls[(np, 'CCSDSD', '1,2')] - walls[(np, 'CCSD', '')] for np in (1, 4)}
per = {np: (walls[(np, 'CIS2', '1,11')] - walls[(np, 'CIS2', '1,2')]) / 9.0 for np in (1, 4)}
print('\nCCSDSD state: %.2f s (1), %.2f s (4), efficiency %s' %
      (state[1], state[4], efficiency(state[1], state[4])))
print('CIS2 per state: %.3f s (1), %.3f s (4), efficiency %s' %
      (per[1], per[4], efficiency(per[1], per[4])))
print('CIS2 K = 11 whole run: efficiency %s' %
      efficiency(walls[(1, 'CIS2', '1,11')], walls[(4, 'CIS2', '1,11')]))

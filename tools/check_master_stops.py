#!/usr/bin/env python3
"""Lists the stops that the master can meet alone while the other processes
wait for it outside run_master_only (run_master_alone .. run_master_done).

Such a stop (run_abort, run_stop_all, run_not_available...) ends the waiting
processes through the launcher's abort, or stalls them until the launcher
ends them. The scan reads every source of src/ as text:

- master-only code: the branch of `if (run_state.master ...)` (a conjunction
  with the master flag, or with a local flag named `master`), the rest of a
  block after `if (!run_state.master ...) return;`, the `else` of
  `if (!run_state.master)` and the first arm of `run_state.master ? a : b`;
- held code: the argument of run_master_only, the statements between
  run_master_alone and run_master_done of one block, and own work
  (run_own_work);
- the calls of every function body (by name; a function name used without a
  call, such as an entry of a table, counts as a call there), and from them
  the places where each function is reached: on every process or on the
  master alone, held or not.

It prints each stop reached on the master alone and not held, with the
chain of calls that leads there from code that every process runs (each
step the caller and the line of its call, M where the master is alone from
there); the stops that every process reaches after the master's message
but through run_abort (`if (master) print; run_abort();`, which aborts
every process: run_stop_all ends them normally); and the waits that the
master reaches alone or that some processes skip. It exits with status 1
when it finds one that KNOWN (faults of the program's own machinery) and
LEFT (stops not yet handed to the others) below do not list. The scan is
textual: a call through a pointer to a function that is not named at the
call is not followed (HELD_SERVICES names those called inside a wait).

Usage: tools/check_master_stops.py [--all] [--chains N]
  --all       lists the known and left sites too
  --chains N  shows up to N chains per stop (default 1)
"""
import os
import re
import sys
from collections import defaultdict, deque

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")

# The calls that end the run.
STOPS = {"run_abort", "run_stop_all", "run_not_available", "run_not_available_alone"}

# Stops that stay reachable on the master alone, as "file:function": faults
# of the program's own machinery rather than answers to the input (a missing
# scratch record, an exhausted memory stack, a scratch file that cannot be
# written), which a correct job never meets. Each is said where it is met.
KNOWN = {
    # The scratch store: a record read that is not there, a full scratch, a
    # failed transfer of a scratch file.
    "runtime/scratch_store.cpp:*",
    # The memory stack: a request beyond the stack.
    "runtime/memory_stack.cpp:*",
    # The timer table: more stages than it holds, steps out of order.
    "runtime/timers.cpp:*",
    # The meeting where every process stops for one that ran short of its
    # work space or scratch: a collective timer step, which the master
    # meets alone only in code of one process.
    "runtime/run.cpp:run_meet_shortages",
    # A stored grid record that does not add up.
    "molecule/grid_record.cpp:corrupt",
    # Checks of what the program itself builds or passes, which no input
    # reaches: argument codes, the orders of the integral tables (the
    # basis reader keeps the angular momenta within them), orderings and
    # record layouts made by the callers, the int range of matrix extents.
    "integrals/hermite/boys.cpp:*",
    "integrals/hermite/hermite_coulomb.cpp:hermite_order_stop",
    "integrals/one_electron/radial_integrals.cpp:int1e_radial_gauss_integral",
    "integrals/one_electron/one_electron_driver.cpp:int1e_stv_driver",
    "integrals/coulomb_fit/ri_half3.cpp:ri_rec_packed_rank_update",
    "correlation/cc_kernels/kernel_support.cpp:extent",
    "correlation/cc_kernels/pair_record_helpers.cpp:check_domains",
    "models/nddo_sparse/dist_block_matrix.cpp:nddo_block_matrix",
    "numeric/linear_algebra/eigen_sort.cpp:mat_permute_rows",
    # Reached on the master alone only after every process has passed the
    # same check (more than one process stops before).
    "integrals/eri/eri_incore.cpp:int2e_eri_incore_require_one_process",
    # Checked by the counting call that every process makes before the
    # master fills the constraints with the same blocks.
    "analysis/mbf_fock/mbfx_shell_constraints.cpp:check_square_blocks",
}

# Stops of the developer analyses of FMTEST (the model densities of the
# minimal-basis Fock analysis) that the master still meets alone: the
# analyses interleave collective steps with the master's in many places.
LEFT = {
    "analysis/mbf_density/blockden_penalty_fit.cpp:penalty_require_blocks",
    "analysis/mbf_fock/mbfx_denominators.cpp:mbfx_denominator_trace_inverse",
    "analysis/mbf_fock/mbfx_packed_model.cpp:packed_kronecker_factor",
    "analysis/mbf_fock/oos_packed_fit_blocks.cpp:oos_kron_diagonal_responses",
    "analysis/mbf_models/idem_direct.cpp:trace_multiplier",
}

# Functions handed to a service by name and called through it inside
# run_master_only, which the scan does not follow: the name itself counts as
# held.
HELD_SERVICES = {
    # The parametrisation's model-file loader: fit_drv_load_model calls it
    # inside run_master_only.
    "fit_load_model",
    # The pair-block report of FMTEST: mbf_fmtest_task calls it inside
    # run_master_only.
    "qm_print_pair_blocks",
}

KEYWORDS = {
    "if", "for", "while", "switch", "catch", "return", "sizeof", "alignof", "decltype",
    "static_cast", "const_cast", "reinterpret_cast", "dynamic_cast", "new", "delete",
    "throw", "else", "do", "case", "default", "noexcept", "requires", "typeid",
    "static_assert", "alignas", "co_return", "co_await", "template", "operator",
}

TOKEN = re.compile(r"[A-Za-z_][A-Za-z_0-9]*|::|->|&&|\|\||[0-9][0-9A-Za-z_.']*|\S")


def strip(text):
    """Comments, string and character literals and preprocessor lines
    become blanks (line breaks kept)."""
    out = []
    i, n = 0, len(text)
    line_start = True
    while i < n:
        c = text[i]
        if line_start and c == "#":
            j = i
            while j < n and text[j] != "\n":
                if text[j] == "\\" and j + 1 < n and text[j + 1] == "\n":
                    out.append(" \n")
                    j += 2
                    continue
                out.append(" ")
                j += 1
            i = j
            continue
        if c == "/" and i + 1 < n and text[i + 1] == "/":
            while i < n and text[i] != "\n":
                out.append(" ")
                i += 1
            continue
        if c == "/" and i + 1 < n and text[i + 1] == "*":
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
            continue
        if c == "R" and text.startswith('R"', i):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            if m:
                end = text.find(")" + m.group(1) + '"', i)
                end = n if end < 0 else end + len(m.group(1)) + 2
                out.append('""' + re.sub(r"[^\n]", " ", text[i + 2:end]))
                i = end
                continue
        if c in "\"'":
            # A digit separator (1'000) is no character literal.
            if c == "'" and i > 0 and text[i - 1].isalnum():
                out.append(" ")
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            out.append(c + " " * (min(j, n) - i - 1) + c)
            i = j + 1
            continue
        out.append(c)
        line_start = c == "\n" or (line_start and c in " \t")
        i += 1
    return "".join(out)


def tokens(text):
    """(token, line) pairs."""
    result = []
    line = 1
    pos = 0
    for m in TOKEN.finditer(text):
        line += text.count("\n", pos, m.start())
        pos = m.start()
        result.append((m.group(0), line))
    return result


def matching(toks, i):
    """Index of the bracket that closes the one at i."""
    pairs = {"(": ")", "[": "]", "{": "}"}
    open_, close = toks[i][0], pairs[toks[i][0]]
    depth = 0
    for j in range(i, len(toks)):
        t = toks[j][0]
        if t == open_:
            depth += 1
        elif t == close:
            depth -= 1
            if depth == 0:
                return j
    return len(toks) - 1


class Site:
    __slots__ = ("name", "line", "master", "held", "member", "reference", "held_before")

    def __init__(self, name, line, master, held, member=False, reference=False):
        self.name, self.line, self.master, self.held = name, line, master, held
        self.member = member  # called as obj.name(...) or p->name(...)
        self.reference = reference  # named without a call
        self.held_before = held


class Function:
    def __init__(self, name, path, line):
        self.name, self.path, self.line = name, path, line
        self.sites = []
        self.joint = []      # lines of joint stops through run_abort
        self.partial = []    # lines of waits that some processes may skip
        self.local = False   # in an unnamed namespace or static: this file only
        self.member = False  # a member function (class scope or A::name)

    def label(self):
        return "%s:%s" % (self.path, self.name)


def function_name(toks, open_paren):
    """The name in front of a parameter list, or None (a lambda, a control
    statement, a cast)."""
    k = open_paren - 1
    if k < 0:
        return None
    t = toks[k][0]
    if t == "]":
        return None
    if t == ">":
        # A template's argument list: foo<T>(...)
        depth = 0
        while k >= 0:
            if toks[k][0] == ">":
                depth += 1
            elif toks[k][0] == "<":
                depth -= 1
                if depth == 0:
                    break
            k -= 1
        k -= 1
        if k < 0:
            return None
        t = toks[k][0]
    if not re.match(r"[A-Za-z_]", t) or t in KEYWORDS:
        return None
    if k > 0 and toks[k - 1][0] == "operator":
        return None
    return t


def find_functions(toks, path):
    """Function bodies at namespace or class scope: (Function, first, last)
    token indices of the body braces. Lambdas in initialisers at namespace
    scope (tables) are bodies of their own."""
    bodies = []
    i = 0
    stack = []  # kinds of open braces outside function bodies
    while i < len(toks):
        t = toks[i][0]
        if t == "}":
            if stack:
                stack.pop()
            i += 1
            continue
        if t != "{":
            i += 1
            continue
        # What opens here?
        k = i - 1
        while k >= 0 and toks[k][0] in ("const", "noexcept", "override", "final", "mutable",
                                         "constexpr", "volatile", "&", "&&"):
            k -= 1
        # A trailing return type: ... ) -> type {
        j = k
        while j >= 0 and toks[j][0] not in (")", ";", "{", "}", "->", "="):
            j -= 1
        if j >= 0 and toks[j][0] == "->":
            k = j - 1
        if k >= 0 and toks[k][0] == ")":
            # The parameter list (or, for a constructor, the last member
            # initialiser) before the brace.
            p = k
            open_ = None
            depth = 0
            while p >= 0:
                if toks[p][0] == ")":
                    depth += 1
                elif toks[p][0] == "(":
                    depth -= 1
                    if depth == 0:
                        open_ = p
                        break
                p -= 1
            name = function_name(toks, open_) if open_ is not None else None
            lambda_ = open_ is not None and open_ > 0 and toks[open_ - 1][0] == "]"
            if lambda_ or name:
                close = matching(toks, i)
                if lambda_:
                    fn = Function("lambda@%d" % toks[i][1], path, toks[i][1])
                else:
                    fn = Function(name, path, toks[i][1])
                    # Member initialisers name the members: a constructor's
                    # own name stands before the ':' that opens them.
                    r = open_ - 1
                    depth = 0
                    while r > 0:
                        tr = toks[r][0]
                        if depth == 0 and tr == "}" and toks[r + 1][0] != ",":
                            # The end of the body before: no initialiser
                            # list of this function (a braced member
                            # initialiser is followed by a comma).
                            break
                        if tr in (")", "}", "]"):
                            depth += 1
                        elif tr in ("(", "{", "["):
                            if depth == 0:
                                break
                            depth -= 1
                        elif depth == 0 and tr == ";":
                            break
                        elif depth == 0 and tr == ":" and toks[r - 1][0] in (")", "noexcept"):
                            # ") : member(": the parameter list before.
                            pr = r - 1
                            while pr >= 0 and toks[pr][0] != ")":
                                pr -= 1
                            d2 = 0
                            while pr >= 0:
                                if toks[pr][0] == ")":
                                    d2 += 1
                                elif toks[pr][0] == "(":
                                    d2 -= 1
                                    if d2 == 0:
                                        break
                                pr -= 1
                            real = function_name(toks, pr)
                            if real:
                                fn.name = real
                            break
                        r -= 1
                if not stack or stack[-1] in ("namespace", "anon", "class", "init"):
                    fn.local = "anon" in stack or lambda_ or _static_before(toks, open_)
                    fn.member = (bool(stack) and stack[-1] == "class") or (
                        open_ > 1 and toks[open_ - 2][0] == "::")
                    bodies.append((fn, i, close))
                    i = close + 1
                    continue
        # Namespace, class or initialiser.
        # The head of the declaration that the brace opens.
        h = i - 1
        while h >= 0 and toks[h][0] not in (";", "{", "}"):
            h -= 1
        head = [toks[m][0] for m in range(h + 1, i)]
        if head and head[-1] == "namespace":
            stack.append("anon")
        elif "namespace" in head or (head and head[0] == "extern"):
            stack.append("namespace")
        elif "=" not in head and any(w in ("class", "struct", "union", "enum") for w in head):
            stack.append("class")
        else:
            stack.append("init")
        i += 1
    return bodies


def _static_before(toks, open_):
    """A static function: `static` among the words of its declaration."""
    k = open_ - 1
    while k >= 0 and toks[k][0] not in (";", "{", "}", ")"):
        if toks[k][0] == "static":
            return True
        k -= 1
    return False


def is_master_term(toks, i):
    """Token i begins the master flag: run_state.master, run_state.rank == 0
    or a local flag named master."""
    t = toks[i][0]
    if t == "run_state" and i + 2 < len(toks) and toks[i + 1][0] == ".":
        if toks[i + 2][0] == "master":
            return 3
        if toks[i + 2][0] == "rank" and i + 4 < len(toks) and toks[i + 3][0] == "==" and toks[i + 4][0] == "0":
            return 5
    if t in ("master", "is_master", "on_master") and (i == 0 or toks[i - 1][0] not in (".", "->", "::")):
        if i + 1 < len(toks) and toks[i + 1][0] in ("(", "="):
            return 0
        return 1
    return 0


def classify(toks, a, b):
    """The condition toks[a:b] (inside the parentheses of an if): 'pos' when
    its branch runs on the master only, 'neg' when the condition holds on
    every process but the master (so that its else runs on the master
    only, and a return in it leaves the master alone), else None."""
    depth = 0
    has_or = has_and = False
    pos = neg = False
    i = a
    while i < b:
        t = toks[i][0]
        if t in "([{":
            depth += 1
        elif t in ")]}":
            depth -= 1
        elif depth == 0 and t == "||":
            has_or = True
        elif depth == 0 and t == "&&":
            has_and = True
        n = is_master_term(toks, i)
        if n:
            negated = i > a and toks[i - 1][0] == "!"
            if negated:
                neg = True
            else:
                # run_state.master == 0 reads as negated as well.
                nxt = toks[i + n][0] if i + n < b else ""
                if nxt == "==" and i + n + 1 < b and toks[i + n + 1][0] == "0":
                    neg = True
                else:
                    pos = True
            i += n
            continue
        if t == "run_state" and i + 4 < b and toks[i + 2][0] == "rank" and toks[i + 3][0] in ("!=", ">"):
            neg = True
        i += 1
    if pos and not neg and not has_or:
        return "pos"
    if neg and not pos and not has_and:
        return "neg"
    return None


class BodyScan:
    """The call sites of one body with their master and held flags."""

    def __init__(self, toks, fn, functions, a, b):
        self.toks = toks
        self.fn = fn
        self.functions = functions
        self.last_if = (None, False)  # the kind and the return of the last if
        # Local lambdas (auto name = [...]): their bodies are read in place.
        self.locals = {toks[k][0] for k in range(a, b - 3)
                       if toks[k + 1][0] == "=" and toks[k + 2][0] == "[" and toks[k - 1][0] == "auto"}

    def add(self, name, line, master, held, member=False, reference=False):
        self.fn.sites.append(Site(name, line, master, held, member, reference))

    def expression(self, a, b, master, held):
        """Calls in toks[a:b]."""
        toks = self.toks
        i = a
        while i < b:
            t = toks[i][0]
            if t == "run_master_only" and i + 1 < b and toks[i + 1][0] == "(":
                self.add(t, toks[i][1], master, held)
                close = matching(toks, i + 1)
                self.expression(i + 2, close, master, True)
                i = close + 1
                continue
            if t == "run_own_work" and i + 1 < b and toks[i + 1][0] == "(":
                close = matching(toks, i + 1)
                self.expression(i + 2, close, master, True)
                i = close + 1
                continue
            n = is_master_term(toks, i)
            if n and i + n < b and toks[i + n][0] == "?":
                # master ? x : y
                q = i + n + 1
                depth = 0
                colon = None
                j = q
                while j < b:
                    tj = toks[j][0]
                    if tj in "([{":
                        depth += 1
                    elif tj in ")]}":
                        depth -= 1
                    elif tj == "?" and depth == 0:
                        depth += 100
                    elif tj == ":" and depth >= 100:
                        depth -= 100
                    elif tj == ":" and depth == 0:
                        colon = j
                        break
                    j += 1
                if colon is not None:
                    self.expression(q, colon, True, held)
                    i = colon + 1
                    continue
            if t == "{" and i > a and toks[i - 1][0] in (")", "]", "mutable"):
                # A lambda body inside an expression: its statements.
                close = matching(toks, i)
                self.block(i + 1, close, master, held)
                i = close + 1
                continue
            std_name = i > 1 and toks[i - 1][0] == "::" and toks[i - 2][0] == "std"
            if re.match(r"[A-Za-z_]", t) and t not in KEYWORDS and t not in self.locals and not std_name:
                called = i + 1 < b and toks[i + 1][0] in ("(", "{")
                after_member = i > 0 and toks[i - 1][0] in (".", "->")
                prev = toks[i - 1][0] if i > 0 else ""
                declared = prev == ">" or (re.match(r"[A-Za-z_]", prev) and prev not in KEYWORDS
                                           and prev not in ("return", "else", "co_return"))
                if called and toks[i + 1][0] == "(" and not declared:
                    self.add(t, toks[i][1], master, held, after_member)
                elif (t in self.functions and not after_member and not called and toks[i - 1][0] != "::"
                      and not (i + 1 < b and toks[i + 1][0] in (".", "->"))):
                    # A function used as a value (a table entry, a callback);
                    # a name followed by "." or "->" is an object of that
                    # name (a member called main), not the function.
                    self.add(t, toks[i][1], master, held, reference=True)
            i += 1

    def statement(self, i, end, master, held):
        """One statement from i; returns (next index, leaves) where leaves is
        True when the statement is a return (or break, continue, a stop) and
        "master" when it is `if (!master) return;`, after which the rest of
        the block is the master's."""
        toks = self.toks
        t = toks[i][0]
        if t == "{":
            close = matching(toks, i)
            self.block(i + 1, close, master, held)
            return close + 1, False
        if t == "if":
            j = i + 1
            if toks[j][0] == "constexpr":
                j += 1
            if toks[j][0] != "(":
                return self.simple(i, end, master, held)
            close = matching(toks, j)
            kind = classify(toks, j + 1, close)
            self.expression(j + 1, close, master, held)
            then_master = master or kind == "pos"
            # `if (broadcast) ...`: the branch of a collective call (a loader
            # that the master alone calls with broadcast 0 skips it).
            collective = close == j + 2 and toks[j + 1][0] in ("broadcast", "collective")
            first = len(self.fn.sites)
            k, then_leaves = self.statement(close + 1, end, then_master, held)
            if collective:
                for site in self.fn.sites[first:]:
                    if site.name in ("run_master_only", "run_master_alone"):
                        site.held_before = True
            self.last_if = (kind, then_leaves)
            leaves = False
            if k < end and toks[k][0] == "else":
                else_master = master or kind == "neg"
                k, _ = self.statement(k + 1, end, else_master, held)
            elif kind == "neg" and then_leaves:
                leaves = "master"
            return k, leaves
        if t in ("for", "while", "switch") and i + 1 < end and toks[i + 1][0] == "(":
            close = matching(toks, i + 1)
            self.expression(i + 2, close, master, held)
            return self.statement(close + 1, end, master, held)[0], False
        if t == "do":
            k, _ = self.statement(i + 1, end, master, held)
            # while (...);
            if k < end and toks[k][0] == "while":
                close = matching(toks, k + 1)
                self.expression(k + 2, close, master, held)
                k = close + 1
                if k < end and toks[k][0] == ";":
                    k += 1
            return k, False
        if t == "try":
            k, _ = self.statement(i + 1, end, master, held)
            while k < end and toks[k][0] == "catch":
                close = matching(toks, k + 1)
                k, _ = self.statement(close + 1, end, master, held)
            return k, False
        if t in ("case", "default"):
            # A label: up to its colon.
            j = i
            while j < end and toks[j][0] != ":":
                j += 1
            return j + 1, False
        if t == ";":
            return i + 1, False
        return self.simple(i, end, master, held)

    def simple(self, i, end, master, held):
        toks = self.toks
        j = i
        depth = 0
        while j < end:
            tj = toks[j][0]
            if tj in "([{":
                depth += 1
            elif tj in ")]}":
                depth -= 1
            elif tj == ";" and depth == 0:
                break
            j += 1
        self.expression(i, j, master, held)
        leaves = toks[i][0] in ("return", "break", "continue", "throw") or (
            toks[i][0] in STOPS or (toks[i][0] == "std" and j > i + 2 and toks[i + 2][0] == "exit"))
        return j + 1, leaves

    def block(self, a, b, master, held):
        toks = self.toks
        i = a
        held_here = held
        master_here = master
        printed = False  # the statement before: the master alone prints
        partial = False  # some non-master processes may have returned
        while i < b:
            if printed and not master_here and toks[i][0] == "run_abort":
                # if (master) print(...); run_abort(); — a stop that the
                # processes here reach together, through the abort.
                self.fn.joint.append(toks[i][1])
            printed = False
            if toks[i][0] == "if" and i + 1 < b and toks[i + 1][0] == "(":
                close = matching(toks, i + 1)
                if classify(toks, i + 2, close) == "pos":
                    printed = True
            first = len(self.fn.sites)
            partial_if = False
            if toks[i][0] == "if" and i + 1 < b and toks[i + 1][0] == "(":
                close = matching(toks, i + 1)
                kind = classify(toks, i + 2, close)
                negated = any(toks[m][0] == "!" and is_master_term(toks, m + 1)
                              for m in range(i + 2, close))
                partial_if = negated and kind != "neg"
            k, leaves = self.statement(i, b, master_here, held_here)
            if partial:
                # A wait after a return that some of the other processes take.
                for site in self.fn.sites[first:]:
                    if site.name in ("run_master_only", "run_master_alone") and not site.held_before:
                        self.fn.partial.append(site.line)
            if partial_if and self.last_if[1]:
                partial = True
            if printed:
                printed = any(re.match(r"(std)?printf|puts|fprintf|fputs|out_print", toks[j][0])
                              for j in range(i, k)) and not (k < b and toks[k][0] == "else")
            if leaves == "master":
                master_here = True
            # run_master_alone(); ... run_master_done(); (also under an if)
            for j in range(i, k):
                if toks[j][0] == "run_master_alone":
                    held_here = True
                elif toks[j][0] == "run_master_done":
                    held_here = held
            i = k


def scan(root):
    files = []
    for base, dirs, names in os.walk(root):
        dirs.sort()
        for name in sorted(names):
            if name.endswith((".cpp", ".hpp")):
                files.append(os.path.join(base, name))
    parsed = []
    names = set()
    for path in files:
        with open(path, encoding="utf-8", errors="replace") as f:
            toks = tokens(strip(f.read()))
        rel = os.path.relpath(path, root)
        bodies = find_functions(toks, rel)
        parsed.append((rel, toks, bodies))
        for fn, _, _ in bodies:
            names.add(fn.name)
    functions = defaultdict(list)
    roots = []
    for rel, toks, bodies in parsed:
        inside = [False] * len(toks)
        for fn, a, b in bodies:
            BodyScan(toks, fn, names, a, b).block(a + 1, b, False, False)
            functions[fn.name].append(fn)
            inside[a:b + 1] = [True] * (b + 1 - a)
            if fn.name.startswith("lambda@"):
                roots.append(fn)
            elif fn.name == "main":
                roots.append(fn)
        # Functions named outside any body (the entries of a table, the
        # initial value of a pointer) are reached from every process.
        table = Function("<table>", rel, 0)
        for k, (t, line) in enumerate(toks):
            if inside[k] or t not in names:
                continue
            if k + 1 < len(toks) and toks[k + 1][0] == "(":
                continue
            if k > 0 and toks[k - 1][0] in ("::", ".", "->"):
                continue
            table.sites.append(Site(t, line, False, False, reference=True))
        if table.sites:
            roots.append(table)
    return functions, roots


def resolve(functions, fn, site):
    """The definitions a call from fn names: those of fn's file when there
    are any, else those that other files can call (member functions for a
    call on an object)."""
    defs = functions.get(site.name, [])
    if site.member:
        defs = [d for d in defs if d.member]
    elif site.reference:
        # A name used as a value: a free function (a variable of the same
        # name is no call).
        defs = [d for d in defs if not d.member]
    own = [d for d in defs if d.path == fn.path]
    if own:
        return own
    return [d for d in defs if not d.local and (site.member or not d.member)]


def analyse(functions, roots):
    """The stops reached on the master alone and not held, from the roots
    (main, the lambdas and function names of tables), which every process
    runs. A function that nothing names is not part of the program."""
    everything = [fn for defs in functions.values() for fn in defs] + [
        r for r in roots if r.name == "<table>"]
    # Contexts: (master alone, held); the parent of each context for chains.
    ctx = defaultdict(dict)  # id(fn) -> {(m, h): (parent fn, context, line)}
    work = deque()
    for fn in roots:
        ctx[id(fn)][(False, False)] = None
        work.append((fn, (False, False)))
    while work:
        fn, (m, h) = work.popleft()
        for s in fn.sites:
            c = (m or s.master, h or s.held or (s.reference and s.name in HELD_SERVICES))
            for d in resolve(functions, fn, s):
                if c not in ctx[id(d)]:
                    ctx[id(d)][c] = (fn, (m, h), s.line)
                    work.append((d, c))
    found = defaultdict(list)  # (path, line) -> [chains]
    for fn in everything:
        if fn.name in STOPS:
            continue
        for (m, h), parent in list(ctx[id(fn)].items()):
            if h:
                continue
            for s in fn.sites:
                if s.name not in STOPS or s.held or not (m or s.master):
                    continue
                found[(fn, s.line, s.name)].append(chain(ctx, fn, (m, h)))
    # A wait (run_master_only, run_master_alone) that the master reaches
    # alone, outside a wait: the others are not there to take part.
    waits = []
    for fn in everything:
        if fn.name in ("run_master_only", "run_master_alone", "run_master_done"):
            continue
        for (m, h) in ctx[id(fn)]:
            if h:
                continue
            for s in fn.sites:
                if s.name in ("run_master_only", "run_master_alone") and (m or s.master) and not s.held_before:
                    waits.append((fn, s.line, chain(ctx, fn, (m, h))))
    for fn in everything:
        if fn.partial and any(not h for (m, h) in ctx[id(fn)]):
            c = next((m, h) for (m, h) in ctx[id(fn)] if not h)
            waits.extend((fn, line, chain(ctx, fn, c)) for line in fn.partial)
    # Joint stops through run_abort in code that runs unheld.
    joint = []
    for fn in everything:
        if fn.joint and any(not h for (m, h) in ctx[id(fn)]):
            c = next((m, h) for (m, h) in ctx[id(fn)] if not h)
            joint.extend((fn, line, chain(ctx, fn, c)) for line in fn.joint)
    return found, joint, waits


def chain(ctx, fn, c):
    """The calls that reach fn in context c, innermost first, each with the
    line of the call and M where the master is alone from there."""
    steps = [fn.name]
    seen = set()
    while True:
        parent = ctx[id(fn)].get(c)
        if parent is None or (id(fn), c) in seen:
            break
        seen.add((id(fn), c))
        caller, pc, line = parent
        mark = " M" if c[0] and not pc[0] else ""
        steps.append("%s:%d%s" % (caller.name, line, mark))
        fn, c = caller, pc
    return " <- ".join(steps)


def main(argv):
    show_all = "--all" in argv
    chains = 1
    if "--chains" in argv:
        chains = int(argv[argv.index("--chains") + 1])
    functions, roots = scan(ROOT)
    found, joint, waits = analyse(functions, roots)
    new = 0
    for (fn, line, stop) in sorted(found, key=lambda k: (k[0].path, k[1])):
        known = fn.label() in KNOWN or "%s:*" % fn.path in KNOWN
        left = fn.label() in LEFT
        if (known or left) and not show_all:
            continue
        new += 0 if known or left else 1
        print("src/%s:%d: %s in %s%s" % (fn.path, line, stop, fn.name,
                                          " (known)" if known else " (left)" if left else ""))
        for c in sorted(set(found[(fn, line, stop)]))[:chains]:
            print("    " + c)
    for fn, line, c in sorted(joint, key=lambda j: (j[0].path, j[1])):
        print("src/%s:%d: run_abort after the master's message in %s (a joint stop: run_stop_all)"
              % (fn.path, line, fn.name))
        if chains:
            print("    " + c)
    seen = set()
    for fn, line, c in sorted(waits, key=lambda j: (j[0].path, j[1])):
        if (fn.path, line) in seen:
            continue
        seen.add((fn.path, line))
        print("src/%s:%d: %s reaches a wait that not every process reaches"
              % (fn.path, line, fn.name))
        if chains:
            print("    " + c)
    if new or joint or seen:
        print("\n%d stops reached on the master alone outside run_master_only, %d joint stops"
              " through run_abort, %d waits reached on the master alone" % (new, len(joint), len(seen)))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

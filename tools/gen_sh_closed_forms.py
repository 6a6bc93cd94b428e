#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Writes the closed-form real spherical harmonics of degrees 0 to 15 as a C++ header.

    Y(l, m) = (-1)^k K(l, k) D(l, k)(z) S(m)(x, y),  k = |m|

with K(l, 0)^2 = (2l + 1) / (4 pi), K(l, k)^2 = 2 (2l + 1) / (4 pi) (l - k)! / (l + k)!,
D(l, k) the k-th derivative of the Legendre polynomial P(l), S(0) = 1, S(m) the real part
(m > 0) or the imaginary part (m < 0) of (x + iy)^k.

Everything is derived with exact rational arithmetic. Each function becomes one
double constant (the sign, K(l, k) and the rational contents of both
polynomials, rounded once from a 50-digit value) times a primitive integer
polynomial in z (Horner form in z^2) times a primitive integer polynomial in
x and y (Horner form in x^2 with powers of y^2). The code of one degree is
straight-line. It is a template over the number type T (double, or a pair of
doubles evaluating two directions at once) and the output Out, whose
set(k, value) rounds value to float32 and stores it as the degree's element k.

Usage: gen_sh_closed_forms.py OUTPUT.h
"""
import re
import sys
from decimal import Decimal, getcontext
from fractions import Fraction
from math import comb, factorial, gcd

MAX_DEGREE = 15
LINE_WIDTH = 100
getcontext().prec = 50


def pi_fraction(digits=60):
    """pi to about `digits` decimals as a fraction (Machin's formula)."""
    scale = 10 ** (digits + 10)

    def arctan_inverse(n):
        total, term, k, sign = 0, scale // n, 1, 1
        while term:
            total += sign * (term // k)
            term //= n * n
            k += 2
            sign = -sign
        return total

    return Fraction(16 * arctan_inverse(5) - 4 * arctan_inverse(239), scale)


PI = pi_fraction()


def legendre(l):
    """Coefficients of P(l) by power of z: P(l) = 2^-l sum_j (-1)^j C(l, j) C(2l - 2j, l) z^(l-2j)."""
    coeffs = [Fraction(0)] * (l + 1)
    for j in range(l // 2 + 1):
        coeffs[l - 2 * j] = Fraction((-1) ** j * comb(l, j) * comb(2 * l - 2 * j, l), 2 ** l)
    return coeffs


def derivative(coeffs, k):
    for _ in range(k):
        coeffs = [coeffs[p] * p for p in range(1, len(coeffs))]
    return coeffs


def primitive(coeffs):
    """(content, integer coefficients) with content * integers == coeffs, content > 0."""
    nonzero = [c for c in coeffs if c != 0]
    denominator = 1
    for c in nonzero:
        denominator = denominator * c.denominator // gcd(denominator, c.denominator)
    integers = [int(c * denominator) for c in coeffs]
    common = 0
    for c in integers:
        common = gcd(common, c)
    integers = [c // common for c in integers]
    for c in integers:
        assert abs(c) < 2 ** 53, "coefficient not exact in double"
    return Fraction(common, denominator), integers


def xy_polynomial(m):
    """S(m) as (content, prefix, a) with S(m) = content * prefix * sum_i a[i] X^(n-i) Y^i,
    X = x^2, Y = y^2, n = len(a) - 1, prefix one of '', 'x', 'y', 'x * y'."""
    k = abs(m)
    # (x + iy)^k = sum_j C(k, j) x^(k-j) (iy)^j: even j give the real part, odd j the imaginary.
    terms = {}  # (power of x, power of y) -> integer coefficient
    for j in range(k + 1):
        if (j % 2 == 0) != (m >= 0):
            continue
        sign = (-1) ** (j // 2)
        terms[(k - j, j)] = sign * comb(k, j)
    x_odd = (k - (1 if m < 0 else 0)) % 2
    y_odd = 1 if m < 0 else 0
    prefix = {(0, 0): "", (1, 0): "x", (0, 1): "y", (1, 1): "x * y"}[(x_odd, y_odd)]
    half = [terms[(px, py)] for (px, py) in sorted(terms, key=lambda t: t[1])]
    content, a = primitive([Fraction(c) for c in half])
    return content, prefix, a


def format_int(c):
    return f"{abs(c)}.0"


def horner_z(coeffs):
    """Expression for a primitive polynomial in z given by power, with one parity."""
    degree = len(coeffs) - 1
    odd = degree % 2
    # Coefficients of z^2 powers, highest first.
    c = [coeffs[p] for p in range(degree, -1, -2)]
    if len(c) == 1:
        expr = None if c[0] == 1 else format_int(c[0])
    else:
        expr = product(c[0], "z2")
        for coefficient in c[1:-1]:
            expr = f"({expr} {sign(coefficient)} {format_int(coefficient)}) * z2"
        expr = f"{expr} {sign(c[-1])} {format_int(c[-1])}"
    if odd:
        expr = "z" if expr is None else f"({expr}) * z"
    return expr


def product(coefficient, variable):
    if coefficient == 1:
        return variable
    if coefficient == -1:
        return f"-{variable}"
    return f"{coefficient}.0 * {variable}"


def sign(c):
    return "+" if c > 0 else "-"


def power(variable, p):
    """Name of variable^(2p): None, x2, x4, ..."""
    return None if p == 0 else f"{variable}{2 * p}"


def horner_xy(prefix, a):
    """sum_i a[i] X^(n-i) Y^i by Horner in X with powers of Y, times the prefix monomial."""
    n = len(a) - 1

    def term(i):
        name = power("y", i)
        if name is None:
            return format_int(a[i])
        if abs(a[i]) == 1:
            return name
        return f"{format_int(a[i])} * {name}"

    if n == 0:
        expr = None  # a == [1]
    else:
        expr = product(a[0], "x2")
        for i in range(1, n):
            expr = f"({expr} {sign(a[i])} {term(i)}) * x2"
        expr = f"{expr} {sign(a[n])} {term(n)}"
    if prefix:
        expr = prefix if expr is None else f"({expr}) * {prefix}"
    return expr, n


def constant(l, m, content):
    """(-1)^k K(l, k) * content as the nearest double."""
    k = abs(m)
    k2 = Fraction(2 * l + 1, 4) * (2 if k else 1) * Fraction(factorial(l - k), factorial(l + k))
    square = k2 * content * content / PI
    value = (Decimal(square.numerator) / Decimal(square.denominator)).sqrt()
    return float(value) * (-1) ** k


def wrap(text, indent):
    """Indents a statement and breaks it at spaces (never inside "3.0 * x2") so that
    lines stay within LINE_WIDTH."""
    glued = re.sub(r"(\d\.0) \* ", "\\1\0*\0", text)
    lines, line = [], " " * indent
    for word in glued.split(" "):
        word = word.replace("\0", " ")
        candidate = f"{line} {word}" if line.strip() else line + word
        if len(candidate) > LINE_WIDTH and line.strip():
            lines.append(line)
            line = " " * (indent + 4) + word
        else:
            line = candidate
    lines.append(line)
    return "\n".join(lines)


def band_function(l):
    body = []
    used = set()
    statements = []
    for m in range(-l, l + 1):
        k = abs(m)
        z_content, z_coeffs = primitive(derivative(legendre(l), k))
        xy_content, prefix, a = xy_polynomial(m)
        c = constant(l, m, z_content * xy_content)
        z_expr = horner_z(z_coeffs)
        xy_expr, n = horner_xy(prefix, a) if k else (None, 0)
        factors = [repr(c)]
        for expr in (z_expr, xy_expr):
            if expr is not None:
                factors.append(expr if " " not in expr else f"({expr})")
        text = " * ".join(factors)
        for name in ("x2", "y2", "z2"):
            if name in text:
                used.add(name)
        for p in range(2, n + 1):
            if f"y{2 * p}" in text:
                used.update(f"y{2 * q}" for q in range(1, p + 1))
        statements.append(wrap(f"out.set({l + m}, {text});", 4))
    for name in ("x2", "y2", "z2"):
        if name in used:
            body.append(f"    const T {name} = {name[0]} * {name[0]};")
    for p in range(2, l):
        if f"y{2 * p}" in used:
            body.append(f"    const T y{2 * p} = y{2 * p - 2} * y2;")
    params = "T x, T y, T z" if l else "T, T, T"
    span = f"Y({l}, m) for m = -{l} .. {l} as element {l} + m" if l else "Y(0, 0) as element 0"
    head = [f"// Degree {l}: {span}.",
            "template <class T, class Out>",
            f"inline void Band{l}({params}, Out out) {{"]
    return "\n".join(head + body + statements + ["}"])


def dispatch(name, comment, case, fallthrough):
    lines = [comment, "template <class T, class Out>",
             f"inline void {name}(uint32_t l, T x, T y, T z, Out out) {{", "    switch (l) {"]
    for l in range(MAX_DEGREE, -1, -1):
        lines.append(f"    case {l}:")
        lines.append(f"        {case(l)};")
        if l and fallthrough:
            lines.append("        [[fallthrough]];")
        elif l:
            lines.append("        return;")
    lines += ["    }", "}"]
    return "\n".join(lines)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: gen_sh_closed_forms.py OUTPUT.h")
    parts = [
        "// SPDX-License-Identifier: Apache-2.0",
        "// Generated by tools/gen_sh_closed_forms.py; do not edit.",
        "//",
        "// Real spherical harmonics of degrees 0 to 15 as explicit polynomials:",
        "// Y(l, m) = constant * (integer polynomial in z) * (integer polynomial in x, y),",
        "// evaluated in the precision of T (double) and rounded to float32 once by Out.",
        "#pragma once",
        "",
        "#include <cstdint>",
        "",
        "namespace lumr {",
        "namespace closed_forms {",
        "",
    ]
    parts.append("\n\n".join(band_function(l) for l in range(MAX_DEGREE + 1)))
    parts.append("")
    parts.append(dispatch("Band", "// Degree l <= 15 alone.", lambda l: f"Band{l}(x, y, z, out)",
                          False))
    parts.append("")
    parts.append(dispatch(
        "BandsUpTo", "// Degrees 0 to l <= 15; degree d goes to elements d^2 onwards of out.",
        lambda l: f"Band{l}(x, y, z, out.offset({l * l}))", True))
    parts += ["", "}  // namespace closed_forms", "}  // namespace lumr", ""]
    with open(sys.argv[1], "w", encoding="ascii", newline="\n") as out:
        out.write("\n".join(parts))


if __name__ == "__main__":
    main()

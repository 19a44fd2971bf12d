#!/usr/bin/env python3
"""Independent reference for the GF(2^8) secret sharing, written the slow
obvious way: products as carry-less multiplication reduced by long division
modulo x^8 + x^4 + x^3 + x + 1, inverses by search. It prints the data
table of tests/crypto/shamir_test.cpp (kSplitVectors and the digests of the
whole product and inverse tables); rerun it and paste its output there when
the vectors change:  python3 tests/crypto/shamir_vectors.py"""
import hashlib
import random

POLY = 0x11B


def mul(a, b):
    product = 0
    for i in range(8):
        if (b >> i) & 1:
            product ^= a << i
    for bit in range(15, 7, -1):  # long division by the polynomial
        if (product >> bit) & 1:
            product ^= POLY << (bit - 8)
    return product


def inverse(a):
    if a == 0:
        return 0
    return next(b for b in range(1, 256) if mul(a, b) == 1)


def split(secret, coefficients, k, n):
    """Share x of byte j is secret[j] + sum over c of coefficients[c-1][j] x^c."""
    shares = []
    for x in range(1, n + 1):
        values = []
        for j, s in enumerate(secret):
            y, power = s, 1
            for c in range(1, k):
                power = mul(power, x)
                y ^= mul(coefficients[c - 1][j], power)
            values.append(y)
        shares.append(bytes(values))
    return shares


def main():
    products = bytes(mul(a, b) for a in range(256) for b in range(256))
    inverses = bytes(inverse(a) for a in range(256))
    print("// python3 tests/crypto/shamir_vectors.py")
    print('constexpr std::string_view kProductTableSha256 = "%s";' % hashlib.sha256(products).hexdigest().upper())
    print('constexpr std::string_view kInverseTableSha256 = "%s";' % hashlib.sha256(inverses).hexdigest().upper())
    rng = random.Random(33)
    print("constexpr SplitVector kSplitVectors[] = {")
    for k, n in [(1, 1), (1, 3), (2, 2), (2, 3), (3, 5), (4, 5), (5, 5)]:
        secret = bytes(rng.randrange(256) for _ in range(32))
        coefficients = [bytes(rng.randrange(256) for _ in range(32)) for _ in range(k - 1)]
        shares = split(secret, coefficients, k, n)
        print("    {%d, %d," % (k, n))
        print('     "%s",' % secret.hex().upper())
        print('     "%s",' % "".join(c.hex().upper() for c in coefficients))
        print("     {%s}}," % ",\n      ".join('"%s"' % s.hex().upper() for s in shares))
    print("};")


if __name__ == "__main__":
    main()

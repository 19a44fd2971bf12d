"""Checks generated RSA key pairs with Python's own integers, none of the
program's arithmetic: one pair a line, "bits e n d" with n and d in hex.
p and q are recovered from (n, e, d) by the usual square-root-of-1 search;
every failed condition is printed, and the exit status is 1 when any failed."""
import math
import random
import sys

rng = random.Random(1984)


def probably_prime(x, rounds=40):
    if x < 4:
        return x in (2, 3)
    if x % 2 == 0:
        return False
    s, r = 0, x - 1
    while r % 2 == 0:
        s, r = s + 1, r // 2
    for _ in range(rounds):
        y = pow(rng.randrange(2, x - 1), r, x)
        if y in (1, x - 1):
            continue
        for _ in range(s - 1):
            y = y * y % x
            if y == x - 1:
                break
        else:
            return False
    return True


def factor(n, e, d):
    """p, q from the public and private exponents: d e - 1 is a multiple of
    the group's order, so some g^(t 2^i) is a square root of 1 other than
    +-1 for half of all g, and its gcd with n splits n."""
    k = d * e - 1
    t = k
    while t % 2 == 0:
        t //= 2
    for _ in range(200):
        y = pow(rng.randrange(2, n - 1), t, n)
        while y not in (1, n - 1):
            z = y * y % n
            if z == 1:
                p = math.gcd(y - 1, n)
                return p, n // p
            y = z
    return None


def check(bits, e, n, d):
    failures = []
    half = bits // 2

    def want(condition, text):
        if not condition:
            failures.append(text)

    want(n.bit_length() == bits, f"n has {n.bit_length()} bits")
    want(0 < d < n, "d not below n")
    for m in [0, 1, 2, n - 1] + [rng.randrange(n) for _ in range(6)]:
        want(pow(pow(m, e, n), d, n) == m, f"(m^e)^d != m for m = {m:#x}")
    if failures:
        return failures
    found = factor(n, e, d)
    if found is None:
        return ["n not factored from e and d"]
    p, q = found
    for name, x in (("p", p), ("q", q)):
        want(probably_prime(x), f"{name} not prime")
        want(x.bit_length() == half, f"{name} has {x.bit_length()} bits")
        want(x >> (half - 2) == 3, f"{name} lacks its second top bit")
        want(math.gcd(x - 1, e) == 1, f"{name} - 1 shares a factor with e")
    if bits >= 200:
        want(abs(p - q) > 1 << (half - 100), "p and q too close")
    want(d > 1 << half, "d not above 2^(bits/2)")
    phi = (p - 1) * (q - 1)
    want(d < phi and d * e % phi == 1, "d is not e^-1 mod (p-1)(q-1)")
    return failures


def main():
    bad = 0
    count = 0
    with open(sys.argv[1]) as lines:
        for line in lines:
            bits, e, n, d = line.split()
            bits, e, n, d = int(bits), int(e), int(n, 16), int(d, 16)
            count += 1
            for failure in check(bits, e, n, d):
                print(f"{bits} bits, e = {e}: {failure}")
                bad += 1
    print(f"{count} pairs checked")
    sys.exit(1 if bad else 0)


main()

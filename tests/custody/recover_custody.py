#!/usr/bin/env python3
"""Opens a custody record from the manual page's description alone
(CUSTODY RECORDS in docs/sigilmaker.1), with Debian's python3-argon2 and
python3-cryptography and none of the program's code.

    recover_custody.py INPUT

The first line of INPUT is one 1024-byte record in hexadecimal; each line
after it is one attempt: the custodians present, as
NUMBER:PASSPHRASE-IN-HEX separated by blanks. For each attempt one line is
printed: the secret in hexadecimal, "too few" when fewer than k custodians
are present, or "not recognized: NUMBER"."""
import hashlib
import struct
import sys

from argon2.low_level import Type, hash_secret_raw
from cryptography.exceptions import InvalidTag
from cryptography.hazmat.primitives.ciphers.aead import AESGCM


def gf_mul(a, b):
    """Product in GF(2^8) modulo x^8 + x^4 + x^3 + x + 1."""
    product = 0
    while b:
        if b & 1:
            product ^= a
        a <<= 1
        if a & 0x100:
            a ^= 0x11B
        b >>= 1
    return product


def gf_div(a, b):
    inverse = next(x for x in range(1, 256) if gf_mul(b, x) == 1)
    return gf_mul(a, inverse)


class Record:
    def __init__(self, image):
        if len(image) != 1024:
            raise ValueError("a record is 1024 bytes")
        if image[0] == 0:
            raise ValueError("record not in use")
        if hashlib.sha1(image[:1004]).digest() != image[1004:]:
            raise ValueError("seal does not match")
        self.image = image
        (self.index, self.generation, self.k, self.n, kdf, version, self.memory, self.passes,
         self.lanes) = struct.unpack_from("<BIBBBBIII", image, 1)
        if kdf != 2 or version != 0x13:
            raise ValueError("not Argon2id version 1.3")
        if not 1 <= self.k <= self.n <= 5:
            raise ValueError("bad k of n")
        self.salt = image[22:38]

    def share(self, c, passphrase):
        """Custodian c's 32-byte share, or None when the tag does not match."""
        slot = 38 + 84 * (c - 1)
        label = self.image[slot:slot + 24]
        nonce = self.image[slot + 24:slot + 36]
        sealed = self.image[slot + 36:slot + 68]
        tag = self.image[slot + 68:slot + 84]
        key = hash_secret_raw(passphrase, self.salt + bytes([c]), time_cost=self.passes,
                              memory_cost=self.memory, parallelism=self.lanes, hash_len=32,
                              type=Type.ID, version=0x13)
        associated = self.image[1:38] + bytes([c]) + label
        try:
            return AESGCM(key).decrypt(nonce, sealed + tag, associated)
        except InvalidTag:
            return None


def combine(shares):
    """Lagrange interpolation at 0 of {c: share}, byte by byte."""
    secret = bytearray(32)
    for c, y in shares.items():
        basis = 1
        for d in shares:
            if d != c:
                basis = gf_mul(basis, gf_div(d, d ^ c))
        for j in range(32):
            secret[j] ^= gf_mul(basis, y[j])
    return bytes(secret)


def attempt(record, present):
    if len(present) < record.k:
        return "too few"
    shares = {}
    for c, passphrase in present:
        share = record.share(c, passphrase)
        if share is None:
            return "not recognized: %d" % c
        shares[c] = share
    return combine(shares).hex().upper()


def main():
    with open(sys.argv[1]) as f:
        record = Record(bytes.fromhex(f.readline()))
        for line in f:
            present = []
            for word in line.split():
                number, passphrase = word.split(":")
                present.append((int(number), bytes.fromhex(passphrase)))
            print(attempt(record, present))


if __name__ == "__main__":
    main()

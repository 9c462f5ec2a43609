#!/usr/bin/env python3
"""Independent SipHash and shuffle-order values for siphash_test.cpp.

Run it to print the tables that the test holds; it first checks its own
SipHash against the published 2-4 test vector and, for 1-3 with a zero key,
against the interpreter's own string hashing (PYTHONHASHSEED=0 makes that
SipHash-1-3 with a zero key on interpreters whose sys.hash_info says so).
"""
import os
import struct
import subprocess
import sys

MASK = (1 << 64) - 1


def rotl(x, b):
    return ((x << b) | (x >> (64 - b))) & MASK


def siphash(c, d, k0, k1, data):
    v = [k0 ^ 0x736F6D6570736575, k1 ^ 0x646F72616E646F6D, k0 ^ 0x6C7967656E657261, k1 ^ 0x7465646279746573]

    def sipround():
        v[0] = (v[0] + v[1]) & MASK
        v[1] = rotl(v[1], 13) ^ v[0]
        v[0] = rotl(v[0], 32)
        v[2] = (v[2] + v[3]) & MASK
        v[3] = rotl(v[3], 16) ^ v[2]
        v[0] = (v[0] + v[3]) & MASK
        v[3] = rotl(v[3], 21) ^ v[0]
        v[2] = (v[2] + v[1]) & MASK
        v[1] = rotl(v[1], 17) ^ v[2]
        v[2] = rotl(v[2], 32)

    padded = data + b"\0" * (7 - len(data) % 8)
    padded += bytes([len(data) & 0xFF])
    for i in range(0, len(padded), 8):
        m = struct.unpack("<Q", padded[i:i + 8])[0]
        v[3] ^= m
        for _ in range(c):
            sipround()
        v[0] ^= m
    v[2] ^= 0xFF
    for _ in range(d):
        sipround()
    return v[0] ^ v[1] ^ v[2] ^ v[3]


def u64(x):
    return struct.pack("<Q", x)


def shuffle_order(names, seed):
    data = u64(len(names))
    for name in names:
        data += u64(2) + name.encode() + b"\xff" + u64(0)
    names_hash = siphash(1, 3, 0, 0, data)
    order = list(range(len(names)))
    state = seed
    for i in range(len(names)):
        state = siphash(1, 3, 0, 0, u64(state) + u64(names_hash))
        j = i + state % (len(names) - i)
        order[i], order[j] = order[j], order[i]
    return order


def self_check():
    key = bytes(range(16))
    k0, k1 = struct.unpack("<QQ", key)
    assert siphash(2, 4, k0, k1, bytes(range(15))) == 0xA129CA6149BE45E5
    if sys.hash_info.algorithm == "siphash13" and os.environ.get("PYTHONHASHSEED") != "0":
        env = dict(os.environ, PYTHONHASHSEED="0")
        out = subprocess.run([sys.executable, __file__, "--builtin"], env=env, capture_output=True, text=True, check=True)
        for line in out.stdout.splitlines():
            text, value = line.split("\t")
            mine = siphash(1, 3, 0, 0, bytes.fromhex(text))
            signed = mine - (1 << 64) if mine >= 1 << 63 else mine
            if signed == -1:
                signed = -2
            assert signed == int(value), (text, mine, value)


MESSAGES = [b"", b"a", b"abcdefg", b"abcdefgh", b"abcdefghi", b"dashboard_refresh_tests", bytes(range(64))]

NAMES = [
    "dashboard_refresh_tests_handles_per_card_failure_and_retry",
    "dashboard_refresh_tests_refresh_all_and_f5_use_same_dispatch_command",
    "dashboard_refresh_ui_scoped_refresh_keeps_other_cards_interactive",
    "alpha",
    "beta",
    "gamma",
    "delta",
    "epsilon",
]

if __name__ == "__main__":
    if sys.argv[1:] == ["--builtin"]:
        for message in MESSAGES[1:]:
            print(f"{message.hex()}\t{hash(message)}")
        sys.exit(0)
    self_check()
    print("// SipHash-1-3, zero key")
    for message in MESSAGES:
        print(f'{{"{message.hex()}", 0x{siphash(1, 3, 0, 0, message):016x}ULL}},')
    print("// SipHash-1-3, key 00 01 .. 0f")
    k0, k1 = struct.unpack("<QQ", bytes(range(16)))
    for message in MESSAGES:
        print(f'{{"{message.hex()}", 0x{siphash(1, 3, k0, k1, message):016x}ULL}},')
    print("// shuffle orders")
    for count, seed in [(0, 7), (1, 7), (2, 0), (3, 0), (3, 1), (3, 42), (3, 5), (3, 99), (3, 18446744073709551615), (8, 0), (8, 12345)]:
        print(f"{{{count}, {seed}ULL, {{{', '.join(map(str, shuffle_order(NAMES[:count], seed)))}}}}},")

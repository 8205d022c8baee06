#!/usr/bin/env python3
"""Writes the seed corpora under fuzz/corpus/; run it again after changing an
input layout. Each seed is one real case laid out as its harness reads it."""

import math
import pathlib
import shutil
import struct
import zlib

HERE = pathlib.Path(__file__).resolve().parent


def block(text):
    data = text.encode("utf-8")
    assert len(data) < 256
    return bytes([len(data)]) + data


def reply(cmd_kind, reply_len, err_count, mode, start, t_adj, h_adj, burst):
    return (struct.pack("<hhiB", cmd_kind, reply_len, err_count, mode)
            + block(start) + block(t_adj) + block(h_adj) + bytes.fromhex(burst))


def decoder(reply_len, value, start, t_adj, h_adj, burst):
    return (struct.pack("<hd", reply_len, value)
            + block(start) + block(t_adj) + block(h_adj) + bytes.fromhex(burst))


def numbers(mode, lo, hi, value, text):
    return struct.pack("<Bqqd", mode, lo, hi, value) + text


def step(op, delta_us, *args):
    """One tracker record: op, time step (scaled to fit 16 bits), then its bytes."""
    scale = 0
    while delta_us >> (4 * scale) > 0xFFFF:
        scale += 1
    assert scale < 4
    return bytes([op | scale << 6]) + struct.pack("<H", delta_us >> (4 * scale)) + b"".join(args)


def u8(*values):
    return bytes(values)


def u16(value):
    return struct.pack("<H", value)


def i16(value):
    return struct.pack("<h", value)


WRITE_RAW, WRITE_READ, WRITE_LIMIT, WRITE_ADDRESS, WRITE_ADDRESS_READ, WRITE_SEALED = (
    0x00, 0x08, 0x10, 0x18, 0x20, 0x28)
RECEIVE_RAW, RECEIVE_ANSWER, RECEIVE_PART, RECEIVE_EXCEPTION, RECEIVE_ANSWER_AND = (
    0x02, 0x22, 0x2A, 0x32, 0x3A)
CLOSE, EXPIRE, RATE, ALLOWANCE = 4, 5, 6, 7


EXAMPLE = "010304092917702673"           # 2345, 6000
NEGATIVE_INVALID = "010304FF38FFFF4A5A"  # 65336, 65535
BOTH_INVALID = "010304FFFFFFFFFBA7"
LIMITS = "0103044E204E211969"            # 20000, 20001
ONE_REGISTER = "01030209297FCA"          # 2345

LINE_ERROR, DEVICE_LOST, ARMED = 2, 3, 0x20


def pieces(n):
    return (n - 1) << 2


SEEDS = {
    "reply": {
        "example": reply(1, 9, 0, 0, "0", "0", "0", EXAMPLE),
        "example-offsets": reply(1, 9, 0, 0, "0", "1.5", "-0.25", EXAMPLE),
        "negative-and-invalid": reply(1, 9, 0, 0, "0", "5", "5", NEGATIVE_INVALID),
        "limits": reply(1, 9, 0, 0, "0", "1", "1", LIMITS),
        "one-register": reply(1, 7, 0, 0, "0", "0.5", "x", ONE_REGISTER),
        "start-minus-one": reply(1, 9, 0, 0, "-1", "0", "0", BOTH_INVALID),
        "empty-humidity-offset": reply(1, 9, 0, 0, "0", "0", "", EXAMPLE),
        "bad-crc": reply(1, 9, 0, 0, "0", "0", "0", "010304092917702674"),
        "long-burst": reply(1, 9, 0, 0, "0", "0", "0", EXAMPLE + "AABBFFFF"),
        "configuration-reply": reply(5, 6, 3, 0, "0", "0", "0", "FA060A210000"),
        "before-first-request": reply(0, 0, 0, 0, "0", "0", "0", EXAMPLE),
        "counter-at-the-top": reply(1, 9, 0x7FFFFFFE, 0, "0", "0", "0", BOTH_INVALID),
        "line-error": reply(1, 9, 7, LINE_ERROR, "0", "0", "0", EXAMPLE),
        "device-lost": reply(1, 9, 7, DEVICE_LOST, "0", "0", "0", EXAMPLE),
        "armed-in-three-pieces": reply(1, 9, 0, ARMED | pieces(3), "0", "0", "0", EXAMPLE),
        "armed-in-pieces-of-two": reply(1, 9, 0, ARMED | pieces(8), "0", "0", "0", EXAMPLE + "01"),
    },
    "decoder": {
        "example": decoder(9, 23.45, "0", "0", "0", EXAMPLE),
        "negative-and-invalid": decoder(9, -2.0, "0", "5", "5", NEGATIVE_INVALID),
        "limits": decoder(9, 200.0, "0", "1", "1", LIMITS),
        "one-register": decoder(7, 0.125, "0", "0.5", "x", ONE_REGISTER),
        "start-minus-one": decoder(9, -0.004, "-1", "0", "0", BOTH_INVALID),
        "start-five": decoder(9, 9.999, "5", "0", "0", EXAMPLE),
        "start-not-a-number": decoder(9, 1e20, "abc", "0", "0", EXAMPLE),
        "tiny-offset": decoder(9, -0.006, "0", "-0.004", "-0.001", "01030400000000FA33"),
        "huge-offset": decoder(9, 1e300, "0", "1e300", "-1.7976931348623157e308", EXAMPLE),
        "short-burst": decoder(9, math.nan, "0", "0", "0", EXAMPLE[:16]),
        "header-and-crc": decoder(4, math.inf, "0", "0", "0", "01034021"),
    },
    "numbers": {
        "integer": numbers(0, 0, 0, 2.5, b"12"),
        "blanks-and-sign": numbers(1, 0, 0, -0.5, b" -0.5 "),
        "exponent": numbers(2, 0, 0, 1e300, b"2.5E-1"),
        "no-integer-part": numbers(3, 0, 0, 2.0 ** 63, b".5"),
        "no-fraction-digits": numbers(4, 0, 0, -2.5, b"5."),
        "limit-text": numbers(2, 0, 0, 65535.5, b"65535.001"),
        "largest-double": numbers(3, 0, 0, math.nan, b"1.7976931348623157e308"),
        "overflow": numbers(0, 0, 0, math.inf, b"1e999"),
        "hexadecimal": numbers(0, 0, 0, 255.5, b"0x10"),
        "locale-comma": numbers(0, 0, 0, 254.5, b"1,5"),
        "infinity": numbers(0, 0, 0, -0.0, b"inf"),
        "half-even": numbers(5, -300, 300, 12001.5, b"-2.5"),
        "utf16-digits": numbers(1, 0, 0, 3.5, "-12.75".encode("utf-16-le")),
        "full-width-digit": numbers(1, 0, 0, 0.5, "\uff15".encode("utf-8")),
        "float-midpoint": numbers(2, 0, 0, 1.0, b"1.000000178813934326171874999"),
    },
    "tracker": {
        "read-ok": (step(WRITE_READ, 0, u8(1, 2))
                    + step(RECEIVE_ANSWER, 20000, u16(0x0929), u16(0x1770))),
        "read-timeout": step(WRITE_READ, 1000, u8(1, 2)) + step(EXPIRE, 120000),
        "read-invalid": (step(WRITE_READ, 0, u8(1, 2))
                         + step(RECEIVE_ANSWER, 20000, u16(0xFFFF), u16(0x1770))),
        "next-request-first": (step(WRITE_READ, 0, u8(1, 2))
                               + step(RECEIVE_PART, 15000, u16(1), u16(2), u8(5))
                               + step(WRITE_READ, 30000, u8(1, 2))
                               + step(RECEIVE_ANSWER, 20000, u16(3), u16(4))),
        "exception": (step(WRITE_READ, 0, u8(1, 2))
                      + step(RECEIVE_EXCEPTION, 12000, u8(1, 3, 2))),
        "limit-echo": step(WRITE_LIMIT, 0, u8(0), u16(0x2EE0)) + step(RECEIVE_ANSWER, 20000),
        "address-change": step(WRITE_ADDRESS, 0, u8(1), u16(2)) + step(RECEIVE_ANSWER, 20000),
        "address-read": (step(WRITE_ADDRESS_READ, 0, u8(0xFA))
                         + step(RECEIVE_ANSWER, 20000, u8(1))),
        "other-and-tail": (step(WRITE_SEALED, 0, bytes.fromhex("09011000000001020001"))
                           + step(RECEIVE_ANSWER_AND, 20000, bytes.fromhex("0400000001"),
                                  bytes.fromhex("02AABB"))
                           + step(EXPIRE, 200000)),
        "port-closed": (step(WRITE_READ, 0, u8(1, 2))
                        + step(RECEIVE_RAW, 10000, bytes.fromhex("03010304"))
                        + step(CLOSE, 5000)),
        "noise-between": (step(RECEIVE_RAW, 0, bytes.fromhex("02FFFF"))
                          + step(WRITE_READ, 1000, u8(1, 2))
                          + step(RECEIVE_ANSWER_AND, 20000, u16(5), u16(6), bytes.fromhex("0100"))
                          + step(RECEIVE_RAW, 1000, bytes.fromhex("09" + EXAMPLE))
                          + step(EXPIRE, 1000000)),
        "rates-and-allowance": (step(RATE, 0, u8(4)) + step(ALLOWANCE, 0, i16(5))
                                + step(WRITE_READ, 0, u8(1, 1))
                                + step(RECEIVE_ANSWER, 8000, u16(42))
                                + step(RATE, 0, u8(8)) + step(ALLOWANCE, 0, i16(-20))
                                + step(WRITE_RAW, 0, bytes.fromhex("020103"))
                                + step(EXPIRE, 60000)),
        "flood": (step(WRITE_SEALED, 0, bytes.fromhex("09011000000001020001"))
                  + b"".join(step(RECEIVE_RAW, 1000, bytes([250]) + bytes([0x55]) * 250)
                             for _ in range(3))
                  + step(EXPIRE, 200000)),
    },
    "commset": {
        "port-3-at-9600": b"3,9600\r\n",
        "rate-0": b"3,0\r\n",
        "port-17": b"17,9600\r\n",
        "negative": b"-3,-9600\r\n",
        "extremes": b"32767,-32768",
        "blanks-around-comma": b"  3 , 9600 \r\n",
        "one-per-line": b"3\r\n9600\r\n",
        "garbage": b"abc,9600\r\n",
        "rate-beyond-16-bits": b"3,65535",
        "binary": bytes.fromhex("0001FFFE8081"),
        "utf16": bytes.fromhex("FFFE33002C0039003600300030000D000A00"),
        "rate-cut-at-the-limit": b" " * 4093 + b"3,9600\r\n",
    },
}


def spool_entry(sequence, payload):
    body = struct.pack("<IQ", len(payload), sequence)
    crc = zlib.crc32(body + payload) & 0xFFFFFFFF
    return b"THS\x01" + body + struct.pack("<I", crc) + payload


def spool(first, second=b""):
    return struct.pack("<H", len(first)) + first + second


SPOOL_ENTRIES = [spool_entry(n, b'{"address":%d,"time":"2026-12-31T00:00:%02d.000Z"}' % (n % 8 + 1, n))
                 for n in range(1, 6)]
SPOOL = b"".join(SPOOL_ENTRIES)
SEEDS["spool"] = {
    "good": spool(SPOOL),
    "two-segments": spool(b"".join(SPOOL_ENTRIES[:2]), b"".join(SPOOL_ENTRIES[2:])),
    "cut": spool(SPOOL[:-7]),
    "damaged": spool(SPOOL[:30] + b"X" + SPOOL[31:]),
    "out-of-order": spool(SPOOL_ENTRIES[1] + SPOOL_ENTRIES[0]),
    "empty-payload": spool(spool_entry(1, b"") + spool_entry(2, b"x")),
    "zeros-after": spool(SPOOL + bytes(64)),
}


def main():
    for name, seeds in SEEDS.items():
        folder = HERE / "corpus" / name
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir(parents=True)
        for seed, data in seeds.items():
            (folder / seed).write_bytes(data)


if __name__ == "__main__":
    main()

"""Reads what vgate sends to the node: a small proto3 reader for the ledger
transaction and the contract's BlackAction, the address rule, and a signature
check through tests/tools/sigverify (OpenSSL alone)."""
import hashlib
import os
import subprocess

from tests.functional import harness

B58 = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz"


def read_varint(b, i):
    v = shift = 0
    while True:
        if i >= len(b):
            raise ValueError("truncated varint")
        c = b[i]
        i += 1
        v |= (c & 0x7F) << shift
        if not c & 0x80:
            return v, i
        shift += 7
        if shift >= 70:
            raise ValueError("varint too long")


def fields(b):
    """[(number, wire type, value, start, end)] in wire order; value is an int
    for varints and bytes for length-delimited fields."""
    out, i = [], 0
    while i < len(b):
        start = i
        tag, i = read_varint(b, i)
        num, wt = tag >> 3, tag & 7
        if wt == 0:
            v, i = read_varint(b, i)
        elif wt == 2:
            n, i = read_varint(b, i)
            if i + n > len(b):
                raise ValueError("length past the end")
            v, i = b[i:i + n], i + n
        else:
            raise ValueError("unexpected wire type %d" % wt)
        out.append((num, wt, v, start, i))
    return out


def signed64(v):
    return v - (1 << 64) if v >= 1 << 63 else v


def decode_tx(raw):
    """The ledger transaction as a dict; 'unsigned' is the encoding without
    field 3 (what is hashed and signed); 'order' the field numbers as sent."""
    tx = {"execer": b"", "payload": b"", "signature": None, "fee": 0, "expire": 0, "nonce": 0, "to": "",
          "order": [], "unsigned": b""}
    unsigned = bytearray()
    for num, wt, v, start, end in fields(raw):
        tx["order"].append(num)
        if num != 3:
            unsigned += raw[start:end]
        if num in (1, 2):
            tx["execer" if num == 1 else "payload"] = v
        elif num == 3:
            sig = {"ty": 0, "pubkey": b"", "signature": b""}
            for n2, _, v2, _, _ in fields(v):
                if n2 == 1:
                    sig["ty"] = signed64(v2)
                elif n2 == 2:
                    sig["pubkey"] = v2
                elif n2 == 3:
                    sig["signature"] = v2
            tx["signature"] = sig
        elif num in (4, 5, 6):
            tx[{4: "fee", 5: "expire", 6: "nonce"}[num]] = signed64(v)
        elif num == 7:
            tx["to"] = v.decode()
    tx["unsigned"] = bytes(unsigned)
    return tx


def decode_hex_tx(text):
    if not text.startswith("0x") or text != text.lower():
        raise ValueError("not 0x + lower-case hex: %r" % text[:40])
    return decode_tx(bytes.fromhex(text[2:]))


def decode_message(raw, names):
    """A flat message of strings and int64s: names maps field number -> (name, kind)."""
    out = {}
    for num, wt, v, _, _ in fields(raw):
        name, kind = names[num]
        out[name] = signed64(v) if kind == "int" else (v != 0 if kind == "bool" else v.decode())
    return out


ORG = {1: ("docType", "str"), 2: ("orgId", "str"), 3: ("orgName", "str"), 4: ("orgAddr", "str"),
       5: ("orgCredit", "int"), 6: ("createTime", "str"), 7: ("updateTime", "str")}
CTX = {1: ("docType", "str"), 2: ("txId", "str"), 3: ("from", "str"), 4: ("to", "str"),
       5: ("credit", "int"), 6: ("createTime", "str"), 7: ("updateTime", "str")}


def decode_black_action(raw):
    """(funcName, member field number, member dict, field order)."""
    func, member, body, order = "", 0, None, []
    for num, wt, v, _, _ in fields(raw):
        order.append(num)
        if num == 2:
            func = v.decode()
        else:
            member = num
            body = decode_message(v, {3: ORG, 4: CTX}[num]) if num in (3, 4) else v
    return func, member, body, order


def base58(b):
    n = int.from_bytes(b, "big")
    out = ""
    while n:
        n, r = divmod(n, 58)
        out = B58[r] + out
    return "1" * (len(b) - len(b.lstrip(b"\0"))) + out


def address_of(pubkey):
    h = hashlib.new("ripemd160", hashlib.sha256(pubkey).digest()).digest()
    body = b"\0" + h
    check = hashlib.sha256(hashlib.sha256(body).digest()).digest()[:4]
    return base58(body + check)


def sigverify(pubkey, der, data):
    """True when OpenSSL accepts der as a signature of SHA-256(data)."""
    tool = os.path.join(harness.BUILD_DIR, "tests", "tools", "sigverify")
    r = subprocess.run([tool, pubkey.hex(), der.hex()], input=data, capture_output=True, timeout=10)
    if r.returncode not in (0, 1):
        raise RuntimeError("sigverify failed: %r" % r.stderr)
    return r.returncode == 0

#!/usr/bin/python3
"""Writes a node answer to Vantrel.GetBlocks with detail to standard output:
BLOCKS blocks of TXS coin transfers each, every transaction with its receipt
(a fee log and two transfer logs), in the shape the service's block list
converter reads.

    blocks_answer.py BLOCKS TXS"""
import json
import sys

FROM = "14KEKbYtKKQm4wMthSK9J4La4nAiidGozt"
TO = "1Q8hGLfoGe63efeWa8fJ4Pnukhkngt6poK"


def hex32(n):
    return "0x%064x" % n


def transaction(h, t):
    amount = 100000000 + t
    return {
        "execer": "coins",
        "payload": {"Value": {"Transfer": {"cointoken": "", "amount": amount, "note": "payment %d" % t, "to": TO}},
                    "ty": 1},
        "rawPayload": "0x0a2c0a2a0a1231513868474c666f476536336566",
        "signature": {"ty": 1, "pubkey": "0x02504fa1c28caaf1d5a20fefb87c50a49724ff401043420cb3ba271997eb5a4387",
                      "signature": "0x3045022100f7f2d9d2d18f86ab4bfd1fec7c14e9efb3b4d5e7b9a2c2b0ffa1b4a1a2e8d9e4"},
        "fee": 100000, "expire": 0, "nonce": 1000 * h + t, "from": FROM, "to": TO, "amount": amount,
    }


def account_log(ty, name, addr, before, after):
    return {"ty": ty, "tyName": name,
            "log": {"prev": {"currency": 0, "balance": before, "frozen": 0, "addr": addr},
                    "current": {"currency": 0, "balance": after, "frozen": 0, "addr": addr}},
            "rawLog": "0x0a2d10c0"}


def receipt(t):
    return {"ty": 2, "tyName": "ExecOk", "logs": [
        account_log(2, "LogFee", FROM, 900000000 + t, 899900000 + t),
        account_log(3, "LogTransfer", FROM, 899900000 + t, 799900000 + t),
        account_log(3, "LogTransfer", TO, 10 * t, 100000000 + 10 * t),
    ]}


def main():
    blocks, txs = int(sys.argv[1]), int(sys.argv[2])
    items = []
    for h in range(blocks):
        block = {"version": 0, "parentHash": hex32(h), "txHash": hex32(h + 1), "stateHash": hex32(h + 2),
                 "height": h, "blockTime": 1600000000 + h, "txs": [transaction(h, t) for t in range(txs)]}
        items.append({"block": block, "recipts": [receipt(t) for t in range(txs)]})
    answer = {"id": 0, "result": {"items": items}, "error": None}
    sys.stdout.write(json.dumps(answer, separators=(",", ":")))


if __name__ == "__main__":
    main()

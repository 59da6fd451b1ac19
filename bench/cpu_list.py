"""CPU lists as taskset writes them ("10-11", "0,4-7"), for the Python benches
that pin themselves and the servers they start."""


def cpus(text):
    out = set()
    for part in text.split(","):
        a, _, b = part.partition("-")
        out.update(range(int(a), int(b or a) + 1))
    return out

"""Reference results for the decimal property test.

Reads cases, one a line, fields separated by tabs: an operation and its operands. An operand is a
decimal text or "#k", the result of line k (counted from 0). Writes one result a line: the
decimal's text for value operations, -1/0/1 for "cmp", the plain text for "plain", the float's
repr for "float", the plain text of a number in exponent form or "too long" past 80 characters
for "plainnum", and "overflow" when the context overflows.
"""
import decimal
import sys
from decimal import Decimal

CONTEXT = decimal.Context(prec=28, rounding=decimal.ROUND_HALF_EVEN, Emin=-999999, Emax=999999,
                          capitals=1, clamp=0,
                          traps=[decimal.InvalidOperation, decimal.DivisionByZero, decimal.Overflow])
# Quantizing is exact whatever the number of digits.
EXACT = decimal.Context(prec=10**7, Emin=decimal.MIN_EMIN, Emax=decimal.MAX_EMAX,
                        traps=[decimal.InvalidOperation])
MAX_PLAIN_NUMBER_CHARACTERS = 80
ROUNDINGS = {"he": decimal.ROUND_HALF_EVEN, "ha": decimal.ROUND_HALF_UP}


def main():
    decimal.setcontext(CONTEXT)
    results = []
    out = []
    with open(sys.argv[1], encoding="ascii") as cases:
        for line in cases:
            fields = line.rstrip("\n").split("\t")
            op = fields[0]

            def operand(i):
                text = fields[i]
                return results[int(text[1:])] if text.startswith("#") else Decimal(text)

            value = None
            try:
                if op == "val":
                    value = operand(1)
                elif op == "add":
                    value = operand(1) + operand(2)
                elif op == "sub":
                    value = operand(1) - operand(2)
                elif op == "mul":
                    value = operand(1) * operand(2)
                elif op == "div":
                    value = operand(1) / operand(2)
                elif op == "neg":
                    value = -operand(1)
                elif op == "abs":
                    value = abs(operand(1))
                elif op == "quant":
                    value = operand(1).quantize(Decimal(1).scaleb(-int(fields[2])),
                                                rounding=ROUNDINGS[fields[3]], context=EXACT)
                elif op == "cmp":
                    a, b = operand(1), operand(2)
                    text = "-1" if a < b else ("1" if a > b else "0")
                elif op == "plain":
                    text = format(operand(1), "f")
                elif op == "plainnum":
                    text = format(Decimal(fields[1]), "f")
                    if len(text) > MAX_PLAIN_NUMBER_CHARACTERS:
                        text = "too long"
                elif op == "float":
                    text = repr(float(operand(1)))
                else:
                    raise SystemExit("unknown operation " + op)
                if value is not None:
                    text = str(value)
            except decimal.Overflow:
                text = "overflow"
            results.append(value)
            out.append(text)
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()

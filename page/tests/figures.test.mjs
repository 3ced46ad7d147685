// The page's figures against Python's decimal module: a share rounded as the report's percent
// text is (two decimals, halves to even, the sign of a negative zero kept), an amount as the
// workbook's cells are (cents, halves away from zero), on a table of edge cases and on random
// decimal texts.

import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { readFileSync } from "node:fs";
import ts from "typescript";

const source = readFileSync(new URL("../src/figures.ts", import.meta.url), "utf8");
const { outputText } = ts.transpileModule(source, {
  compilerOptions: { module: ts.ModuleKind.ESNext, target: ts.ScriptTarget.ES2022 },
});
const { formatPercent, formatMoney, formatCount } = await import(
  `data:text/javascript;base64,${Buffer.from(outputText).toString("base64")}`
);

const ORACLE = String.raw`
import json, sys
from decimal import Decimal, getcontext, ROUND_HALF_EVEN, ROUND_HALF_UP
getcontext().prec = 200
out = []
for text in json.load(sys.stdin):
    d = Decimal(text)
    p = d.quantize(Decimal("0.01"), rounding=ROUND_HALF_EVEN)
    m = d.quantize(Decimal("0.01"), rounding=ROUND_HALF_UP)  # halves away from zero
    sign = "-" if m < 0 else ""
    out.append([f"{p:f}%", sign + "$" + f"{abs(m):,.2f}"])
json.dump(out, sys.stdout)
`;

function oracle(texts) {
  const run = spawnSync("python3", ["-c", ORACLE], { input: JSON.stringify(texts), encoding: "utf8" });
  assert.equal(run.status, 0, run.stderr);
  return JSON.parse(run.stdout);
}

/** A random decimal text of the kinds a record may hold, ties and long fractions included. */
function randomDecimal(random) {
  const digits = (n) => Array.from({ length: n }, () => Math.floor(random() * 10)).join("");
  const sign = random() < 0.3 ? "-" : "";
  const whole = random() < 0.2 ? "0" : digits(1 + Math.floor(random() * 9));
  const kind = random();
  if (kind < 0.25) return `${sign}${whole}.${digits(2)}5`; // an exact half at the third decimal
  if (kind < 0.35) return `${sign}${whole}.${digits(2)}5${"0".repeat(Math.floor(random() * 4))}`;
  if (kind < 0.45) return `${sign}0.00${digits(1 + Math.floor(random() * 3))}`; // rounds to zero or a cent
  if (kind < 0.55) return `${sign}${digits(1 + Math.floor(random() * 3))}E${Math.floor(random() * 9) - 6}`;
  if (kind < 0.65) return `${sign}${whole}`;
  return `${sign}${whole}.${digits(1 + Math.floor(random() * 28))}`;
}

function seeded(seed) {
  let state = seed;
  return () => {
    state = (state * 1103515245 + 12345) % 2147483648;
    return state / 2147483648;
  };
}

test("percent and money texts agree with Python's decimal", () => {
  const edges = [
    "55.36363636363636363636363636",
    "12.5",
    "0.125",
    "0.135",
    "66.66666666666666666666666667",
    "100",
    "0",
    "-0.001",
    "-0.005",
    "0.005",
    "-0.00",
    "99.995",
    "99.985",
    "9.995",
    "-9.995",
    "1234567.005",
    "0.0000000000000000000000000001",
    "5E-3",
    "1.5E+2",
    "0E-26",
    "-3.00",
    "1000000",
  ];
  const random = seeded(20261231);
  const texts = [...edges, ...Array.from({ length: 3000 }, () => randomDecimal(random))];
  const expected = oracle(texts);
  texts.forEach((text, i) => {
    assert.deepEqual([formatPercent(text), formatMoney(text)], expected[i], text);
  });
});

test("texts that are not decimals are shown as they came, counts get thousands separators", () => {
  for (const text of ["", "abc", "1.2.3", "--1", "1e", "NaN", "Infinity"]) {
    assert.equal(formatPercent(text), text);
    assert.equal(formatMoney(text), text);
  }
  const counts = [
    [0, "0"],
    [7, "7"],
    [999, "999"],
    [1000, "1,000"],
    [918870, "918,870"],
    [12345678, "12,345,678"],
  ];
  for (const [count, text] of counts) assert.equal(formatCount(count), text);
});

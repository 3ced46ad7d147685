// Figures for people, from the exact decimal texts of a run record. Amounts and shares arrive as
// decimal text and are rounded here as text, digit by digit, so that what the page shows is what
// the workbook shows: a share as the sheet's percent text (two decimals, halves to even), an
// amount in whole cents (halves away from zero, as the workbook's cells are rounded).

interface Rounded {
  negative: boolean;
  integer: string;
  fraction: string;
}

type Halves = "to-even" | "away-from-zero";

const DECIMAL = /^([+-]?)(\d*)(?:\.(\d*))?(?:[eE]([+-]?\d+))?$/;

/** Adds one to a text of decimal digits, carrying to the left. */
function increment(digits: string): string {
  const out = digits.split("");
  for (let i = out.length - 1; i >= 0; i--) {
    if (out[i] !== "9") {
      out[i] = String(Number(out[i]) + 1);
      return out.join("");
    }
    out[i] = "0";
  }
  return "1" + out.join("");
}

/** Rounds a decimal text to `places` decimals; null when the text is not a decimal number. */
function roundDecimal(text: string, places: number, halves: Halves): Rounded | null {
  const match = DECIMAL.exec(text.trim());
  if (!match) return null;
  const [, sign = "", whole = "", part = "", exponent = "0"] = match;
  if (whole === "" && part === "") return null;
  let digits = whole + part;
  let point = whole.length + Number(exponent);
  if (!Number.isSafeInteger(point) || Math.abs(point) > 1000) return null;
  if (point <= 0) {
    digits = "0".repeat(1 - point) + digits;
    point = 1;
  }
  if (point > digits.length) digits += "0".repeat(point - digits.length);
  const fraction = digits.slice(point);
  const kept = digits.slice(0, point) + fraction.slice(0, places).padEnd(places, "0");
  const rest = fraction.slice(places);
  let up = false;
  if (rest !== "" && rest[0] !== undefined) {
    const first = rest[0];
    const tail = /[1-9]/.test(rest.slice(1));
    if (first > "5") up = true;
    else if (first === "5") {
      if (tail || halves === "away-from-zero") up = true;
      else up = Number(kept[kept.length - 1]) % 2 === 1;
    }
  }
  const rounded = up ? increment(kept) : kept;
  const integer = rounded.slice(0, rounded.length - places).replace(/^0+(?=\d)/, "") || "0";
  return { negative: sign === "-", integer, fraction: rounded.slice(rounded.length - places) };
}

function groupThousands(integer: string): string {
  return integer.replace(/\B(?=(\d{3})+(?!\d))/g, ",");
}

/**
 * A share held as percent text ("55.36363636…", the share times 100) as the report's sheets write
 * it: "55.36%". A negative share that rounds to zero keeps its sign, as on the sheet ("-0.00%").
 */
export function formatPercent(percent: string): string {
  const rounded = roundDecimal(percent, 2, "to-even");
  if (!rounded) return percent;
  return `${rounded.negative ? "-" : ""}${rounded.integer}.${rounded.fraction}%`;
}

/**
 * A sales factor held as percent text with four decimals ("55.3858"), as the returns ask for it:
 * "55.3858%". Rounded to four decimals, halves away from zero, should the text hold more.
 */
export function formatFactor(percent: string): string {
  const rounded = roundDecimal(percent, 4, "away-from-zero");
  if (!rounded) return percent;
  return `${rounded.negative ? "-" : ""}${rounded.integer}.${rounded.fraction}%`;
}

/** Whether an amount's text is zero to the cent, as the workbook's cells would show it. */
export function isZeroAmount(amount: string): boolean {
  const rounded = roundDecimal(amount, 2, "away-from-zero");
  return rounded !== null && /^0+$/.test(rounded.integer + rounded.fraction);
}

/** An amount ("-1234.5") in dollars with thousands separators: "-$1,234.50". */
export function formatMoney(amount: string): string {
  const rounded = roundDecimal(amount, 2, "away-from-zero");
  if (!rounded) return amount;
  const zero = /^0+$/.test(rounded.integer + rounded.fraction);
  const sign = rounded.negative && !zero ? "-" : "";
  return `${sign}$${groupThousands(rounded.integer)}.${rounded.fraction}`;
}

/** A count with thousands separators: "918,870". */
export function formatCount(count: number): string {
  return Math.trunc(count).toLocaleString("en-US");
}

/** "1 transaction", "2 transactions": a count with the noun that fits it. */
export function countOf(count: number, one: string, many: string): string {
  return `${formatCount(count)} ${count === 1 ? one : many}`;
}

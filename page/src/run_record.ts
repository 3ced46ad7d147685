// The run record a tool sends at the end of a successful run (doc/run-record.md), as the page
// reads it. The record comes from outside the page, so every part is checked before use: a part
// that does not have its documented shape is left out, and a record without its core parts counts
// as no record at all, so that the page shows the tool's text as it always did.

export interface ApportionmentRow {
  category: string;
  net: string;
  percent: string;
  zip_count: number;
}

export interface TrimetBounds {
  at_least_percent: string;
  at_most_percent: string;
  partial_zip_count: number;
}

/** One category's sales factor for its return: gross receipts inside over all gross receipts, in
 * percent with four decimals, and its range when part of the gross has no known location. */
export interface FilingFigure {
  category: string;
  gross_inside: string;
  gross_total: string;
  unknown_gross: string;
  factor_percent: string;
  at_least_percent: string;
  at_most_percent: string;
  /** Trimet only, with a lookup that has a "Trimet (partial)" column. */
  at_most_with_partial_percent: string | null;
}

export interface Finding {
  severity: "warning" | "info";
  title: string;
  detail: string;
}

export interface UnmatchedSummary {
  rows: number;
  payers: number;
  gross: string;
  net: string;
  percent_of_net: string;
}

export interface UnmatchedPayer {
  name: string;
  rows: number;
  gross: string;
  net: string;
  first_row: number;
  candidates: string[];
  /** A decision says this payer is no client: it is not offered for review. */
  not_a_client: boolean;
}

export interface ReportCounts {
  matched: number;
  unmatched: number;
  skipped_payouts: number;
  /** Rows of the client list. */
  clients: number;
  /** Clients with at least one matched transaction, when the record says. */
  matched_clients: number | null;
  /** Rows of the transaction report. */
  transactions: number;
}

/** What the page takes from the report tool's record. */
export interface ReportRecord {
  output: string;
  sheets: string[];
  counts: ReportCounts;
  totals: { gross: string; net: string };
  apportionment: ApportionmentRow[] | null;
  trimetBounds: TrimetBounds | null;
  filing: FilingFigure[];
  findings: Finding[];
  clientsWithoutZip: string[];
  unmatchedSummary: UnmatchedSummary | null;
  unmatched: UnmatchedPayer[];
}

/** What the page takes from the de-identification tool's record: the two copies written. */
export interface DeidentifyRecord {
  outputs: { clients: string; transactions: string };
}

const RECORD_VERSION = 1;

type Fields = Record<string, unknown>;

function isObject(value: unknown): value is Fields {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

const isText = (value: unknown): value is string => typeof value === "string";
const isCount = (value: unknown): value is number => Number.isInteger(value) && (value as number) >= 0;

/** The record of a tool output, when it is one of `tool`'s records in the version the page reads. */
function recordOf(output: unknown, tool: string): Fields | null {
  if (!isObject(output)) return null;
  const record = output.record;
  if (!isObject(record) || record.tool !== tool || record.record_version !== RECORD_VERSION) return null;
  return record;
}

/** The elements of a list that have their shape; a list that is not one gives none. */
function listOf<T>(value: unknown, read: (item: unknown) => T | null): T[] {
  if (!Array.isArray(value)) return [];
  const out: T[] = [];
  for (const item of value) {
    const read_item = read(item);
    if (read_item !== null) out.push(read_item);
  }
  return out;
}

function hasTexts(value: Fields, keys: string[]): boolean {
  return keys.every((key) => isText(value[key]));
}

function hasCounts(value: Fields, keys: string[]): boolean {
  return keys.every((key) => isCount(value[key]));
}

function readApportionmentRow(item: unknown): ApportionmentRow | null {
  if (!isObject(item) || !hasTexts(item, ["category", "net", "percent"]) || !hasCounts(item, ["zip_count"])) {
    return null;
  }
  return item as unknown as ApportionmentRow;
}

const FILING_TEXTS = [
  "category",
  "gross_inside",
  "gross_total",
  "unknown_gross",
  "factor_percent",
  "at_least_percent",
  "at_most_percent",
];

function readFilingFigure(item: unknown): FilingFigure | null {
  if (!isObject(item) || !hasTexts(item, FILING_TEXTS)) return null;
  const partial = item.at_most_with_partial_percent;
  return {
    category: item.category as string,
    gross_inside: item.gross_inside as string,
    gross_total: item.gross_total as string,
    unknown_gross: item.unknown_gross as string,
    factor_percent: item.factor_percent as string,
    at_least_percent: item.at_least_percent as string,
    at_most_percent: item.at_most_percent as string,
    at_most_with_partial_percent: isText(partial) ? partial : null,
  };
}

function readFinding(item: unknown): Finding | null {
  if (!isObject(item) || !hasTexts(item, ["title", "detail"])) return null;
  if (item.severity !== "warning" && item.severity !== "info") return null;
  return { severity: item.severity, title: item.title as string, detail: item.detail as string };
}

function readPayer(item: unknown): UnmatchedPayer | null {
  if (!isObject(item) || !hasTexts(item, ["name", "gross", "net"]) || !hasCounts(item, ["rows", "first_row"])) {
    return null;
  }
  return {
    name: item.name as string,
    rows: item.rows as number,
    gross: item.gross as string,
    net: item.net as string,
    first_row: item.first_row as number,
    candidates: listOf(item.candidates, (name) => (isText(name) ? name : null)),
    not_a_client: item.not_a_client === true,
  };
}

function readTrimetBounds(value: unknown): TrimetBounds | null {
  if (!isObject(value) || !hasTexts(value, ["at_least_percent", "at_most_percent"])) return null;
  if (!hasCounts(value, ["partial_zip_count"])) return null;
  return value as unknown as TrimetBounds;
}

function readUnmatchedSummary(value: unknown): UnmatchedSummary | null {
  if (!isObject(value) || !hasTexts(value, ["gross", "net", "percent_of_net"])) return null;
  if (!hasCounts(value, ["rows", "payers"])) return null;
  return value as unknown as UnmatchedSummary;
}

/** The report tool's record in a `ToolOutput`, or null when there is none the page can read. */
export function readReportRecord(output: unknown): ReportRecord | null {
  const record = recordOf(output, "ziptally");
  if (!record) return null;
  const { counts, totals } = record;
  if (!isText(record.output) || !isObject(counts) || !isObject(totals)) return null;
  if (!hasCounts(counts, ["matched", "unmatched", "skipped_payouts", "clients", "transactions"])) return null;
  if (!hasTexts(totals, ["gross", "net"])) return null;
  const apportionment = Array.isArray(record.apportionment)
    ? listOf(record.apportionment, readApportionmentRow)
    : null;
  return {
    output: record.output,
    sheets: listOf(record.sheets, (name) => (isText(name) ? name : null)),
    counts: {
      matched: counts.matched as number,
      unmatched: counts.unmatched as number,
      skipped_payouts: counts.skipped_payouts as number,
      clients: counts.clients as number,
      matched_clients: isCount(counts.matched_clients) ? counts.matched_clients : null,
      transactions: counts.transactions as number,
    },
    totals: { gross: totals.gross as string, net: totals.net as string },
    apportionment,
    trimetBounds: readTrimetBounds(record.trimet_bounds),
    filing: listOf(record.filing, readFilingFigure),
    findings: listOf(record.findings, readFinding),
    clientsWithoutZip: listOf(record.clients_without_zip, (name) => (isText(name) ? name : null)),
    unmatchedSummary: readUnmatchedSummary(record.unmatched_summary),
    unmatched: listOf(record.unmatched, readPayer),
  };
}

/** The de-identification tool's record in a `ToolOutput`, or null. */
export function readDeidentifyRecord(output: unknown): DeidentifyRecord | null {
  const record = recordOf(output, "rowmask");
  if (!record || !isObject(record.outputs) || !hasTexts(record.outputs, ["clients", "transactions"])) return null;
  const { clients, transactions } = record.outputs;
  return { outputs: { clients: clients as string, transactions: transactions as string } };
}

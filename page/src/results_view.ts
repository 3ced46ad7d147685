// The answer of a finished run, from the report tool's record: the income totals, each area's
// share of the net income as the "Apportionment" sheet gives it, the counts, and the files
// written. What needs the user's attention comes first (needs_attention.ts).

import { make, visibleText } from "./dom";
import { countOf, formatCount, formatFactor, formatMoney, formatPercent, isZeroAmount } from "./figures";
import { needsAttention } from "./needs_attention";
import type { ReviewHooks } from "./review";
import type { ApportionmentRow, DeidentifyRecord, FilingFigure, ReportRecord, TrimetBounds } from "./run_record";

/** The four areas, in the sheet's order, with what each counts and the return its sales factor
 * serves, in words for people. */
const AREAS: { category: string; meaning: string; filing: string }[] = [
  {
    category: "Portland",
    meaning: "Clients in ZIP codes whose postal city is Portland (some reach past the city limits).",
    filing: "For the Portland business license tax (combined Portland/Multnomah return).",
  },
  {
    category: "Multnomah",
    meaning: "Clients in ZIP codes of Multnomah County.",
    filing: "For the Multnomah County business income tax (combined Portland/Multnomah return).",
  },
  {
    category: "Trimet",
    meaning: "Clients in ZIP codes wholly inside the TriMet transit district.",
    filing: "For the TriMet self-employment tax, Schedule OR-TSE-AP, line 1c.",
  },
  {
    category: "Oregon",
    meaning: "Clients in Oregon ZIP codes.",
    filing: "For Oregon, when the owner is not an Oregon resident.",
  },
];

/** The de-identification's part of a run: its record, or that it was cut short. */
export type DeidentifyOutcome = { record: DeidentifyRecord | null } | { cancelled: true } | null;

export interface RunOutcome {
  report: ReportRecord;
  deidentify: DeidentifyOutcome;
  /** With these, "Needs attention" offers the review of unmatched payers and missing ZIPs. */
  review?: ReviewHooks;
  /** The record of the run before a "Run again", to show what moved. */
  before?: ReportRecord;
}

function figure(label: string, amount: string, note: string): HTMLElement {
  return make(
    "div",
    "total",
    make("div", "total-label", label),
    make("div", "total-amount", amount),
    make("div", "total-note", note),
  );
}

/** The sales factor of one area, as its return asks for it: on gross receipts, four decimals, and
 * the range when part of the gross has no known location. */
function factorBlock(area: (typeof AREAS)[number], figure: FilingFigure): HTMLElement {
  const block = make(
    "div",
    "share-factor",
    make("div", "factor-label", "Sales factor for the tax return"),
    make("div", "factor-percent", formatFactor(figure.factor_percent)),
    make(
      "div",
      "factor-basis",
      `${formatMoney(figure.gross_inside)} of ${formatMoney(figure.gross_total)} gross receipts`,
    ),
  );
  if (!isZeroAmount(figure.unknown_gross)) {
    // The lower bound is the factor itself, so a range is shown only where the upper one differs.
    const least = formatFactor(figure.at_least_percent);
    const most = formatFactor(figure.at_most_percent);
    const spans: HTMLElement[] = [];
    if (most !== least) spans.push(make("span", "", `between ${least} and ${most}`));
    const partial = figure.at_most_with_partial_percent;
    if (partial !== null && formatFactor(partial) !== most) {
      spans.push(make("span", "", `up to ${formatFactor(partial)} with ZIP codes partly inside`));
    }
    if (spans.length > 0) block.append(make("div", "factor-range", ...spans));
    block.append(make("p", "factor-unknown", `${formatMoney(figure.unknown_gross)} of the gross has no known location.`));
  }
  block.append(make("p", "factor-return", area.filing));
  return block;
}

function shareCard(
  area: (typeof AREAS)[number],
  row: ApportionmentRow,
  bounds: TrimetBounds | null,
  figure: FilingFigure | undefined,
): HTMLElement {
  const card = make("div", "share", make("div", "share-name", area.category));
  // With a sales factor beside it, the net share says plainly what it is, so that neither is taken
  // for the other.
  if (figure) card.append(make("div", "share-label", "Share of net income (not for a tax return)"));
  card.append(
    make("div", "share-percent", formatPercent(row.percent)),
    make("div", "share-net", `${formatMoney(row.net)} net`),
  );
  card.dataset.category = area.category;
  // Equal bounds are the share itself: no range.
  const least = bounds ? formatPercent(bounds.at_least_percent) : "";
  const most = bounds ? formatPercent(bounds.at_most_percent) : "";
  if (bounds && most !== least) {
    card.append(make("div", "share-range", make("span", "", `between ${least} and ${most}`)));
  }
  if (figure) card.append(factorBlock(area, figure));
  card.append(make("p", "share-meaning", area.meaning));
  return card;
}

function trimetWhy(bounds: TrimetBounds): string {
  if (bounds.partial_zip_count === 0) {
    return (
      "Trimet: none of your clients is in a ZIP code that lies only partly inside the district, " +
      "so the share is exact."
    );
  }
  const zips = countOf(bounds.partial_zip_count, "ZIP code", "ZIP codes");
  return (
    `Trimet is a range: ${zips} of your clients lie only partly inside the district. ` +
    "The higher figure counts those clients in; the district's map decides for each address."
  );
}

/** The preflight's own judgement that much of the income matches no client. */
const HIGH_UNMATCHED = "High unmatched transaction level";

/** With much of the income unplaced, the shares are read as partial: a caveat says so. */
function sharesCaveat(record: ReportRecord, rows: Map<string, ApportionmentRow>): HTMLElement | null {
  if (!record.findings.some((finding) => finding.severity === "warning" && finding.title === HIGH_UNMATCHED)) {
    return null;
  }
  const unplaced = rows.get("Unmatched");
  const amount = unplaced
    ? `${formatPercent(unplaced.percent)} of the net income could not be placed in any area`
    : "Much of the income matches no client";
  return make(
    "p",
    "shares-caveat",
    `${amount}: these shares cover only the matched income, so an area's true share may be much higher. ` +
      "Match the payers under “Needs attention” and run the report again.",
  );
}

function sharesBlock(record: ReportRecord): HTMLElement | null {
  if (!record.apportionment) return null;
  const rows = new Map(record.apportionment.map((row) => [row.category, row]));
  const factors = new Map(record.filing.map((figure) => [figure.category, figure]));
  const cards: HTMLElement[] = [];
  for (const area of AREAS) {
    const row = rows.get(area.category);
    if (!row) continue;
    const bounds = area.category === "Trimet" ? record.trimetBounds : null;
    cards.push(shareCard(area, row, bounds, factors.get(area.category)));
  }
  if (cards.length === 0) return null;
  const notes = make(
    "div",
    "shares-notes",
    make(
      "p",
      "",
      "The areas overlap, so a client can count in several of them and the four shares do not add up to 100%. " +
        "Each share is of all net income, unmatched income included.",
    ),
  );
  if (record.trimetBounds && rows.has("Trimet")) notes.append(make("p", "", trimetWhy(record.trimetBounds)));
  const withFactors = record.filing.some((figure) => rows.has(figure.category));
  if (withFactors) notes.append(make("p", "", FACTOR_NOTE));
  return make(
    "section",
    "shares-block",
    make("h3", "", withFactors ? "By area: share of net income, and sales factor" : "Share of net income by area"),
    ...present(sharesCaveat(record, rows)),
    make("div", "shares", ...cards),
    notes,
  );
}

const FACTOR_NOTE =
  "A tax return asks for the sales factor, not the share of net income: the gross receipts (before card fees) " +
  "from clients in the area, divided by all gross receipts, in percent to four decimals. Both count only this " +
  "card report: receipts by cash, check or another processor change the factor, and the “Filing Figures” " +
  "sheet (Advanced options) takes them. A range means part of the gross has no known location: the unmatched " +
  "income and the ZIP codes the report cannot place. These figures are a worksheet for you and your preparer, " +
  "not tax advice.";

function countsBlock(record: ReportRecord): HTMLElement {
  const { counts } = record;
  const entries: [string, number][] = [
    ["Transactions", counts.transactions],
    ["Matched to a client", counts.matched],
    ["Match no client", counts.unmatched],
    ["Payouts skipped", counts.skipped_payouts],
    ["Clients in the list", counts.clients],
  ];
  if (counts.matched_clients !== null) entries.push(["Clients with payments", counts.matched_clients]);
  return make(
    "dl",
    "counts",
    ...entries.map(([label, count]) => make("div", "count", make("dt", "", label), make("dd", "", formatCount(count)))),
  );
}

function filesBlock(record: ReportRecord, deidentify: DeidentifyOutcome, openButtons: HTMLElement): HTMLElement {
  const list = make(
    "dl",
    "files-list",
    make("dt", "", "Report workbook"),
    make("dd", "file-path", visibleText(record.output)),
  );
  if (deidentify && "cancelled" in deidentify) {
    list.append(
      make("dt", "", "De-identified copies"),
      make("dd", "", "Not written: the de-identification was cancelled."),
    );
  } else if (deidentify?.record) {
    const { clients, transactions } = deidentify.record.outputs;
    list.append(
      make("dt", "", "De-identified copies"),
      make("dd", "file-path", visibleText(clients)),
      make("dd", "file-path", visibleText(transactions)),
    );
  }
  return make("section", "files-block", make("h3", "", "Files written"), list, openButtons);
}

const present = (part: HTMLElement | null): HTMLElement[] => (part ? [part] : []);

/** What a run with the decisions moved: the unmatched rows and each area's share, before → after. */
function beforeAfter(before: ReportRecord, after: ReportRecord): HTMLElement {
  const shares = new Map((before.apportionment ?? []).map((row) => [row.category, row.percent]));
  const parts = [`Unmatched transactions: ${formatCount(before.counts.unmatched)} → ${formatCount(after.counts.unmatched)}`];
  for (const row of after.apportionment ?? []) {
    const earlier = shares.get(row.category);
    if (!AREAS.some((area) => area.category === row.category) || earlier === undefined) continue;
    parts.push(`${row.category} ${formatPercent(earlier)} → ${formatPercent(row.percent)}`);
  }
  const block = make("section", "before-after", make("h2", "", "What the decisions changed"), make("p", "", `${parts.join("; ")}.`));
  block.id = "beforeAfter";
  return block;
}

/** Shows the results of `outcome` in `view`; the run's open buttons move into its files part. */
export function showResults(view: HTMLElement, outcome: RunOutcome, openButtons: HTMLElement): void {
  const { report } = outcome;
  const attention = needsAttention(report, outcome.review);
  const totals = make(
    "div",
    "totals",
    figure("Gross income", formatMoney(report.totals.gross), "all transactions, before card fees"),
    figure("Net income", formatMoney(report.totals.net), "after card fees"),
  );
  const parts: (HTMLElement | null)[] = [
    outcome.before ? beforeAfter(outcome.before, report) : null,
    attention,
    make("section", "figures", make("h2", "", "Results"), totals, ...present(sharesBlock(report)), countsBlock(report)),
    filesBlock(report, outcome.deidentify, openButtons),
  ];
  view.replaceChildren(...parts.flatMap(present));
  view.hidden = false;
}

/** Empties the view; the open buttons go back to where the page has them without a record. */
export function hideResults(view: HTMLElement, openButtons: HTMLElement): void {
  view.after(openButtons);
  view.replaceChildren();
  view.hidden = true;
}

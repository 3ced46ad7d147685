// The answer of a finished run, from the report tool's record: the income totals, each area's
// share of the net income as the "Apportionment" sheet gives it, the counts, and the files
// written. What needs the user's attention comes first (needs_attention.ts).

import { make } from "./dom";
import { countOf, formatCount, formatMoney, formatPercent } from "./figures";
import { needsAttention } from "./needs_attention";
import type { ReviewHooks } from "./review";
import type { ApportionmentRow, DeidentifyRecord, ReportRecord, TrimetBounds } from "./run_record";

/** The four areas, in the sheet's order, with what each counts in words for people. */
const AREAS: { category: string; meaning: string }[] = [
  {
    category: "Portland",
    meaning: "Clients in ZIP codes whose postal city is Portland (some reach past the city limits).",
  },
  { category: "Multnomah", meaning: "Clients in ZIP codes of Multnomah County." },
  { category: "Trimet", meaning: "Clients in ZIP codes wholly inside the TriMet transit district." },
  { category: "Oregon", meaning: "Clients in Oregon ZIP codes." },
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

function shareCard(area: (typeof AREAS)[number], row: ApportionmentRow, bounds: TrimetBounds | null): HTMLElement {
  const card = make(
    "div",
    "share",
    make("div", "share-name", area.category),
    make("div", "share-percent", formatPercent(row.percent)),
    make("div", "share-net", `${formatMoney(row.net)} net`),
  );
  card.dataset.category = area.category;
  if (bounds) {
    card.append(
      make(
        "div",
        "share-range",
        make("span", "", `at least ${formatPercent(bounds.at_least_percent)}`),
        make("span", "", `at most ${formatPercent(bounds.at_most_percent)}`),
      ),
    );
  }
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

function sharesBlock(record: ReportRecord): HTMLElement | null {
  if (!record.apportionment) return null;
  const rows = new Map(record.apportionment.map((row) => [row.category, row]));
  const cards: HTMLElement[] = [];
  for (const area of AREAS) {
    const row = rows.get(area.category);
    if (row) cards.push(shareCard(area, row, area.category === "Trimet" ? record.trimetBounds : null));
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
  return make(
    "section",
    "shares-block",
    make("h3", "", "Share of net income by area"),
    make("div", "shares", ...cards),
    notes,
  );
}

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
  const list = make("dl", "files-list", make("dt", "", "Report workbook"), make("dd", "file-path", record.output));
  if (deidentify && "cancelled" in deidentify) {
    list.append(
      make("dt", "", "De-identified copies"),
      make("dd", "", "Not written: the de-identification was cancelled."),
    );
  } else if (deidentify?.record) {
    const { clients, transactions } = deidentify.record.outputs;
    list.append(
      make("dt", "", "De-identified copies"),
      make("dd", "file-path", clients),
      make("dd", "file-path", transactions),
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

// What a finished run leaves for the user to look at, first on the results view: the income that
// matches no client (with the payer names and the clients they are likely to be), the clients
// without a usable ZIP code, and the preflight warnings. Lists are put on the page in part, so
// that a run with 100,000 unmatched payers shows as quickly as one with three.

import { make, visibleText } from "./dom";
import { countOf, formatCount, formatMoney, formatPercent, isZeroAmount } from "./figures";
import { SHOWN_ITEMS } from "./output_text";
import { hasReview, reviewBlock, type ReviewHooks } from "./review";
import type { ReportRecord, UnmatchedPayer } from "./run_record";

/** How many names of the clients without a ZIP the block itself names. */
const NAMED_CLIENTS = 5;

function payerRow(payer: UnmatchedPayer): HTMLElement {
  // Rows with an empty name cell (or no name column) share one group, whose likely clients are
  // only those of its first row: none are shown for it.
  const unnamed = payer.name.trim() === "";
  // Each likely client on a line of its own, best first, as "{name} ({zip})".
  const candidates = unnamed
    ? [make("span", "no-name", "The transactions' descriptions may say who paid.")]
    : payer.candidates.length > 0
      ? payer.candidates.map((candidate) => make("span", "", visibleText(candidate)))
      : ["none found"];
  const name = unnamed ? make("span", "no-name", "(no payer name)") : visibleText(payer.name);
  return make(
    "tr",
    "",
    make("td", "payer-name", name),
    make("td", "number", formatCount(payer.rows)),
    make("td", "number", formatMoney(payer.gross)),
    make("td", "number", String(payer.first_row)),
    make("td", "payer-candidates", ...candidates),
  );
}

function payersList(record: ReportRecord): HTMLElement {
  // The largest first, as the income to place; the record's order (first rows) breaks ties.
  const payers = record.unmatched
    .map((payer, order) => ({ payer, order, gross: Number(payer.gross) }))
    .sort((a, b) => b.gross - a.gross || a.order - b.order)
    .map(({ payer }) => payer);
  const shown = payers.slice(0, SHOWN_ITEMS);
  const head = make(
    "tr",
    "",
    make("th", "", "Payer name"),
    make("th", "number", "Transactions"),
    make("th", "number", "Gross"),
    make("th", "number", "First row"),
    make("th", "", "Likely clients"),
  );
  const table = make("table", "payers", make("thead", "", head), make("tbody", "", ...shown.map(payerRow)));
  const details = make(
    "details",
    "payers-details",
    make("summary", "", `Show the ${countOf(payers.length, "payer name", "payer names")}`),
    make("div", "payers-scroll", table),
  );
  const hidden = payers.length - shown.length;
  if (hidden > 0) {
    const where = record.sheets.includes("Unmatched")
      ? "The report's “Unmatched” sheet lists every row."
      : "A full debug workbook (Advanced options) lists every row in its “Unmatched” sheet.";
    const more = countOf(hidden, "more payer name", "more payer names");
    details.append(make("p", "list-more", `…and ${more}. ${where}`));
  }
  return details;
}

/** One line that starts with what the matter is, in bold, then says more. */
function line(head: string, ...rest: (string | Node)[]): HTMLElement {
  return make("p", "", make("strong", "", head), " ", ...rest);
}

/** The net the areas could not take, as the "Apportionment" sheet's "Unmatched" row gives it: the
 * income that matches no client and that of ZIP codes that are not five digits. */
function unplacedLine(record: ReportRecord): HTMLElement | null {
  const row = record.apportionment?.find((entry) => entry.category === "Unmatched");
  if (!row || isZeroAmount(row.net)) return null;
  const differs = record.unmatchedSummary && row.net !== record.unmatchedSummary.net;
  return line(
    "Not placed in any area:",
    `${formatMoney(row.net)} of net income (${formatPercent(row.percent)}), the “Unmatched” row of the ` +
      `“Apportionment” sheet${differs ? ", which also counts clients whose ZIP code is not five digits" : ""}.`,
  );
}

function unmatchedItem(record: ReportRecord): HTMLElement | null {
  const summary = record.unmatchedSummary;
  const rows = summary?.rows ?? record.counts.unmatched;
  const unplaced = unplacedLine(record);
  // Every transaction matched, and yet a ZIP code that is not five digits leaves income unplaced.
  if (rows === 0) return unplaced ? make("li", "attention-unmatched", unplaced) : null;
  const head = `${countOf(rows, "transaction matches", "transactions match")} no client`;
  const item = make(
    "li",
    "attention-unmatched",
    summary
      ? line(`${head}:`, `${formatMoney(summary.net)} of net income (${formatPercent(summary.percent_of_net)}).`)
      : line(`${head}.`),
    ...(unplaced ? [unplaced] : []),
  );
  if (record.unmatched.length > 0) item.append(payersList(record));
  return item;
}

function missingZipItem(record: ReportRecord): HTMLElement | null {
  const names = record.clientsWithoutZip;
  if (names.length === 0) return null;
  const named = names.slice(0, NAMED_CLIENTS).map(visibleText).join(", ");
  const rest = names.length > NAMED_CLIENTS ? ` and ${formatCount(names.length - NAMED_CLIENTS)} more` : "";
  const jump = make("button", "link-button", "Show the list");
  jump.type = "button";
  jump.addEventListener("click", () => document.getElementById("missingZipPanel")?.scrollIntoView({ block: "start" }));
  return make(
    "li",
    "attention-missing-zip",
    line(
      `${countOf(names.length, "client has", "clients have")} no usable ZIP code:`,
      `${named}${rest}. Add their ZIP codes to the client details file.`,
      " ",
      jump,
    ),
  );
}

/** The warnings that the lines above do not already state: those say it with the figures. */
function warningItems(record: ReportRecord, stated: Set<string>): HTMLElement[] {
  return record.findings
    .filter((finding) => finding.severity === "warning" && !stated.has(finding.title))
    .map((finding) =>
      make("li", "attention-warning", line(`${visibleText(finding.title)}:`, visibleText(finding.detail))),
    );
}

/** The button that opens the review; the review is made when first asked for. */
function reviewParts(record: ReportRecord, hooks: ReviewHooks): HTMLElement[] {
  if (!hasReview(record)) return [];
  const open = make("button", "primary review-open", "Review and fix…");
  open.type = "button";
  open.setAttribute("aria-expanded", "false");
  const offer = make("p", "review-offer", open);
  let review: HTMLElement | null = null;
  open.addEventListener("click", () => {
    if (!review) {
      review = reviewBlock(record, hooks);
      review.hidden = true;
      offer.after(review);
      open.setAttribute("aria-controls", review.id);
    }
    review.hidden = !review.hidden;
    open.setAttribute("aria-expanded", review.hidden ? "false" : "true");
    if (!review.hidden) review.querySelector<HTMLElement>("select, input")?.focus();
  });
  return [offer];
}

/** The block, or null when nothing needs attention. With `hooks`, it offers the review. */
export function needsAttention(record: ReportRecord, hooks?: ReviewHooks): HTMLElement | null {
  const unmatched = unmatchedItem(record);
  const missingZip = missingZipItem(record);
  const stated = new Set<string>();
  if (unmatched) stated.add("High unmatched transaction level");
  if (missingZip) stated.add("Client ZIP cleanup needed");
  const items = [unmatched, missingZip].filter((item): item is HTMLElement => item !== null);
  const warnings = warningItems(record, stated);
  if (items.length === 0 && warnings.length === 0) return null;
  const block = make("section", "needs-attention", make("h2", "", "Needs attention"));
  block.id = "needsAttention";
  if (items.length > 0) block.append(make("ul", "attention-list", ...items));
  if (hooks) block.append(...reviewParts(record, hooks));
  if (warnings.length > 0) {
    block.append(
      make("h3", "", "Warnings from the preflight checks"),
      make("ul", "attention-list warnings", ...warnings),
    );
  }
  return block;
}

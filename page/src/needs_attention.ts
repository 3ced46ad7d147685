// What a finished run leaves for the user to look at, first on the results view: the income that
// matches no client (with the payer names and the clients they are likely to be), the clients
// without a usable ZIP code, and the preflight warnings. Lists are put on the page in part, so
// that a run with 100,000 unmatched payers shows as quickly as one with three.

import { make } from "./dom";
import { countOf, formatCount, formatMoney, formatPercent } from "./figures";
import { SHOWN_ITEMS } from "./output_text";
import { hasReview, reviewBlock, type ReviewHooks } from "./review";
import type { ReportRecord, UnmatchedPayer } from "./run_record";

/** How many names of the clients without a ZIP the block itself names. */
const NAMED_CLIENTS = 5;

function payerRow(payer: UnmatchedPayer): HTMLElement {
  // Each likely client on a line of its own, best first, as "{name} ({zip})".
  const candidates =
    payer.candidates.length > 0 ? payer.candidates.map((candidate) => make("span", "", candidate)) : ["none found"];
  // A report without a name column groups its unmatched rows under an empty name.
  const name = payer.name.trim() === "" ? make("span", "no-name", "(no name)") : payer.name;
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
  const payers = record.unmatched;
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

function unmatchedItem(record: ReportRecord): HTMLElement | null {
  const summary = record.unmatchedSummary;
  const rows = summary?.rows ?? record.counts.unmatched;
  if (rows === 0) return null;
  const head = `${countOf(rows, "transaction matches", "transactions match")} no client`;
  const item = make(
    "li",
    "attention-unmatched",
    summary
      ? line(
          `${head}:`,
          `${formatMoney(summary.net)} of net income (${formatPercent(summary.percent_of_net)})` +
            " could not be placed in any area.",
        )
      : line(`${head}.`),
  );
  if (record.unmatched.length > 0) item.append(payersList(record));
  return item;
}

function missingZipItem(record: ReportRecord): HTMLElement | null {
  const names = record.clientsWithoutZip;
  if (names.length === 0) return null;
  const named = names.slice(0, NAMED_CLIENTS).join(", ");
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

function warningItems(record: ReportRecord): HTMLElement[] {
  return record.findings
    .filter((finding) => finding.severity === "warning")
    .map((finding) => make("li", "attention-warning", line(`${finding.title}:`, finding.detail)));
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
  const items = [unmatchedItem(record), missingZipItem(record)].filter((item): item is HTMLElement => item !== null);
  const warnings = warningItems(record);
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

// The review of what a run could not place: each unmatched payer (accept a likely client, pick
// another, give the ZIP of a payer who is not a client, or mark "not a client") and each client
// without a usable ZIP. The answers are kept in the user's decisions file (doc/decisions.md),
// which the tools apply on the next run. Lists are put on the page in part, so that 10,000 payers
// open as quickly as three.

import { errorText, isUnknownCommand, readText, saveText, writeText } from "./bridge";
import { make } from "./dom";
import { countOf, formatCount, formatMoney } from "./figures";
import type { ReportRecord, UnmatchedPayer } from "./run_record";

/** The most client names offered to type from. */
const LISTED_CLIENTS = 50000;

/** Rows of each list put on the page at once. */
export const REVIEW_PAGE_ROWS = 200;

export const DECISIONS_HEADER = ["Decision", "Transaction Name", "Client", "Zip", "Note"];

/** What the review needs from the page around it. */
export interface ReviewHooks {
  clientPath: string;
  /** The decisions file the user chose in this window, or "" before the first save. */
  decisionsPath: string;
  onSaved(path: string): void;
  onRunAgain(): void;
  /** The whole client list to type from, when the shell can give it. */
  listClients?(): Promise<unknown>;
}

type Kind = "match" | "client zip" | "payer zip" | "not a client";

interface Decision {
  kind: Kind;
  name: string;
  client: string;
  zip: string;
}

const FIVE_DIGITS = /^[0-9]{5}$/;

/** The client's name in a likely-client text "{name} ({zip})". */
export function candidateName(candidate: string): string {
  const found = /^(.*) \([^()]*\)$/.exec(candidate);
  return found?.[1] ?? candidate;
}

// The payers and clients a run leaves to review are, by the tools' rules (doc/decisions.md), those
// no row of its decisions file decided: a decision that names a payer in any spelling matches or
// marks its rows, and a client's ZIP decision gives it a ZIP. So an answer only ever replaces a
// row the review itself wrote, with the record's very texts, and rows are told apart by their
// exact text; the page keeps no copy of how the tools compare names. A row typed in by hand since
// the run that names the same payer otherwise stays, and the next run says whether it
// contradicts the answer.
function decisionKey(decision: Decision): string {
  return decision.kind === "client zip" ? `client:${decision.client}` : `payer:${decision.name}`;
}

// --- The .csv text ------------------------------------------------------------------------------

function csvField(text: string): string {
  return /[",\r\n]|^\s|\s$/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
}

export function csvLine(fields: string[]): string {
  return fields.map(csvField).join(",");
}

/** The records of a .csv text: double-quote quoting, quoted line breaks kept, a BOM dropped. */
export function parseCsv(text: string): string[][] {
  const rows: string[][] = [];
  let row: string[] = [];
  let field = "";
  let quoted = false;
  let i = text.startsWith("\ufeff") ? 1 : 0;
  for (; i < text.length; ++i) {
    const c = text[i];
    if (quoted) {
      if (c === '"' && text[i + 1] === '"') {
        field += '"';
        ++i;
      } else if (c === '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c === '"') {
      quoted = true;
    } else if (c === ",") {
      row.push(field);
      field = "";
    } else if (c === "\n" || c === "\r") {
      if (c === "\r" && text[i + 1] === "\n") ++i;
      row.push(field);
      rows.push(row);
      row = [];
      field = "";
    } else {
      field += c;
    }
  }
  if (field !== "" || row.length > 0) {
    row.push(field);
    rows.push(row);
  }
  return rows;
}

/** The file's text with `decisions` in it: a row the file already has for the same payer or
 * client, as the review writes it, is replaced in its place (its note and other cells kept), the
 * others are added at the end; every other row, hand-written ones included, stays as it was, in
 * its order. Null when the file's first row does not name the four columns as the review writes
 * them (in any order): its columns cannot be told, and the file is left alone. */
export function mergeDecisions(existing: string | null, decisions: Decision[]): string | null {
  const rows = existing ? parseCsv(existing) : [];
  const header = rows.shift() ?? [...DECISIONS_HEADER];
  const at = (name: string) => header.indexOf(name);
  const [decisionAt, nameAt, clientAt, zipAt] = [at("Decision"), at("Transaction Name"), at("Client"), at("Zip")];
  if (decisionAt < 0 || nameAt < 0 || clientAt < 0 || zipAt < 0) return null;
  const cell = (row: string[], column: number) => row[column] ?? "";
  const keyOf = (row: string[]) =>
    cell(row, decisionAt) === "client zip" ? `client:${cell(row, clientAt)}` : `payer:${cell(row, nameAt)}`;
  const filled = (row: string[], decision: Decision) => {
    const out = [...row];
    while (out.length < header.length) out.push("");
    out[decisionAt] = decision.kind;
    out[nameAt] = decision.kind === "client zip" ? "" : decision.name;
    out[clientAt] = decision.client;
    out[zipAt] = decision.zip;
    return out;
  };
  const pending = new Map(decisions.map((d) => [decisionKey(d), d]));
  const placed = new Set<string>();
  const out: string[][] = [header];
  for (const row of rows) {
    const key = keyOf(row);
    const decision = pending.get(key);
    if (!decision || cell(row, decisionAt).trim() === "") {
      out.push(row);
      continue;
    }
    if (placed.has(key)) continue; // an older repeat of the same decision goes with it
    placed.add(key);
    out.push(filled(row, decision));
  }
  for (const [key, decision] of pending) {
    if (!placed.has(key)) out.push(filled(header.map(() => ""), decision));
  }
  return out.map(csvLine).join("\n") + "\n";
}

// --- The review on the page ---------------------------------------------------------------------

/** One payer's or client's answer as the controls hold it. */
interface Answer {
  decision: () => Decision | null;
  /** Whether what is typed is complete: a ZIP of five digits, a client named. */
  valid: () => boolean;
}

function zipInput(label: string, onChange: () => void): HTMLInputElement {
  const input = make("input", "zip-input");
  input.type = "text";
  input.inputMode = "numeric";
  input.maxLength = 5;
  input.placeholder = "ZIP";
  input.setAttribute("aria-label", label);
  input.addEventListener("input", () => {
    const ok = input.value === "" || FIVE_DIGITS.test(input.value);
    input.classList.toggle("invalid", !ok);
    input.setAttribute("aria-invalid", ok ? "false" : "true");
    input.title = ok ? "" : "A ZIP code has five digits.";
    onChange();
  });
  return input;
}

function payerRow(payer: UnmatchedPayer, clientList: string, onChange: () => void): [HTMLElement, Answer] {
  const choice = make("select", "payer-choice");
  choice.setAttribute("aria-label", `What ${payer.name} is`);
  const option = (value: string, text: string) => {
    const o = make("option", "", text);
    o.value = value;
    return o;
  };
  choice.append(option("", "Leave unmatched"));
  payer.candidates.forEach((candidate, i) => choice.append(option(`candidate:${i}`, `Match ${candidate}`)));
  choice.append(option("other", "Another client…"), option("payer zip", "Not a client: give a ZIP…"));
  choice.append(option("not a client", "Not a client"));

  const client = make("input", "client-input");
  client.type = "text";
  client.placeholder = "Client name or ID";
  client.setAttribute("list", clientList);
  client.setAttribute("aria-label", `Client of ${payer.name}`);
  client.hidden = true;
  client.addEventListener("input", onChange);
  const zip = zipInput(`ZIP of ${payer.name}`, onChange);
  zip.hidden = true;
  choice.addEventListener("change", () => {
    client.hidden = choice.value !== "other";
    zip.hidden = choice.value !== "payer zip";
    (client.hidden ? zip : client).focus();
    if (client.hidden && zip.hidden) choice.focus();
    onChange();
  });

  const row = make(
    "tr",
    "",
    make("td", "payer-name", payer.name),
    make("td", "number", formatCount(payer.rows)),
    make("td", "number", formatMoney(payer.gross)),
    make("td", "payer-decision", choice, client, zip),
  );
  const answer: Answer = {
    decision: () => {
      const value = choice.value;
      const base = { name: payer.name, client: "", zip: "" };
      if (value.startsWith("candidate:")) {
        const candidate = payer.candidates[Number(value.slice("candidate:".length))] ?? "";
        return { ...base, kind: "match", client: candidateName(candidate) };
      }
      if (value === "other") return client.value.trim() === "" ? null : { ...base, kind: "match", client: client.value.trim() };
      if (value === "payer zip") return FIVE_DIGITS.test(zip.value) ? { ...base, kind: "payer zip", zip: zip.value } : null;
      if (value === "not a client") return { ...base, kind: "not a client" };
      return null;
    },
    valid: () =>
      (choice.value !== "payer zip" || zip.value === "" || FIVE_DIGITS.test(zip.value)),
  };
  return [row, answer];
}

function clientRow(name: string, onChange: () => void): [HTMLElement, Answer] {
  const zip = zipInput(`ZIP of ${name}`, onChange);
  const row = make("tr", "", make("td", "client-name", name), make("td", "", zip));
  return [
    row,
    {
      decision: () => (FIVE_DIGITS.test(zip.value) ? { kind: "client zip", name: "", client: name, zip: zip.value } : null),
      valid: () => zip.value === "" || FIVE_DIGITS.test(zip.value),
    },
  ];
}

/** A table whose rows are made and added a page at a time, with a button for the next page. */
function pagedTable(
  className: string,
  head: string[],
  count: number,
  makeRow: (i: number) => HTMLElement,
): HTMLElement {
  const body = make("tbody", "");
  const more = make("button", "link-button review-more", "");
  more.type = "button";
  let shown = 0;
  const showPage = () => {
    const end = Math.min(count, shown + REVIEW_PAGE_ROWS);
    const rows: HTMLElement[] = [];
    for (; shown < end; ++shown) rows.push(makeRow(shown));
    body.append(...rows);
    const left = count - shown;
    more.hidden = left === 0;
    more.textContent = `Show ${formatCount(Math.min(left, REVIEW_PAGE_ROWS))} more (${formatCount(left)} not shown)`;
  };
  more.addEventListener("click", showPage);
  showPage();
  const headRow = make("tr", "", ...head.map((text) => make("th", "", text)));
  return make("div", "review-table", make("table", className, make("thead", "", headRow), body), more);
}

/** The folder of a path, with its separator: where the decisions file is first proposed. */
function folderOf(path: string): string {
  const cut = path.lastIndexOf("/");
  return cut < 0 ? "" : path.slice(0, cut + 1);
}

const reviewedPayers = (record: ReportRecord) =>
  record.unmatched.filter((payer) => !payer.not_a_client && payer.name.trim() !== "");

/** Whether the record leaves anything to decide: a payer to place, a client without a ZIP. */
export function hasReview(record: ReportRecord): boolean {
  return record.clientsWithoutZip.length > 0 || record.unmatched.some((p) => !p.not_a_client && p.name.trim() !== "");
}

/** The review block for `record` (see `hasReview`). */
export function reviewBlock(record: ReportRecord, hooks: ReviewHooks): HTMLElement {
  const payers = reviewedPayers(record);
  const clients = record.clientsWithoutZip;

  const block = make("section", "review");
  block.id = "review";
  const note = make("p", "review-note");
  note.setAttribute("role", "status");
  const saveButton = make("button", "primary", "Save decisions");
  saveButton.type = "button";
  const runButton = make("button", "", "Run again");
  runButton.type = "button";
  let decisionsPath = hooks.decisionsPath;
  const fileLine = make("p", "review-file");
  const showFile = () => {
    fileLine.textContent = decisionsPath
      ? `Decisions file: ${decisionsPath}`
      : "Your answers are kept in a decisions file of your own, which later runs apply.";
  };
  showFile();

  const answers: (Answer | undefined)[] = [];
  let dirty = false;
  const changed = () => {
    dirty = true;
    note.textContent = "";
  };

  // The names of every client the record knows of, to type from.
  const known = new Set<string>();
  for (const payer of record.unmatched) for (const c of payer.candidates) known.add(candidateName(c));
  for (const name of clients) known.add(name);
  const listId = "reviewClientNames";
  const datalist = make("datalist", "");
  datalist.id = listId;
  for (const name of [...known].sort()) {
    const o = make("option", "");
    o.value = name;
    datalist.appendChild(o);
  }

  // The whole client list, when the shell can give it; without it, the names the record knows.
  hooks.listClients?.().then(
    (reply) => {
      const listed = (reply as { clients?: unknown } | null)?.clients;
      if (!Array.isArray(listed)) return;
      const names: string[] = [];
      for (const client of listed.slice(0, LISTED_CLIENTS)) {
        const name = (client as { name?: unknown } | null)?.name;
        if (typeof name === "string" && !known.has(name)) {
          known.add(name);
          names.push(name);
        }
      }
      for (const name of names.sort()) {
        const o = make("option", "");
        o.value = name;
        datalist.appendChild(o);
      }
    },
    () => {},
  );
  block.append(make("h3", "", "Review and fix"), fileLine, datalist);
  if (payers.length > 0) {
    block.append(
      make("h4", "", `${countOf(payers.length, "payer matches", "payers match")} no client`),
      pagedTable("review-payers", ["Payer name", "Transactions", "Gross", "Decision"], payers.length, (i) => {
        const [row, answer] = payerRow(payers[i] as UnmatchedPayer, listId, changed);
        answers[i] = answer;
        return row;
      }),
    );
  }
  if (clients.length > 0) {
    block.append(
      make("h4", "", `${countOf(clients.length, "client has", "clients have")} no usable ZIP code`),
      pagedTable("review-clients", ["Client", "ZIP code"], clients.length, (i) => {
        const [row, answer] = clientRow(clients[i] as string, changed);
        answers[payers.length + i] = answer;
        return row;
      }),
    );
  }

  const decided = (): Decision[] | null => {
    const list: Decision[] = [];
    for (const answer of answers) {
      if (!answer) continue;
      if (!answer.valid()) return null;
      const d = answer.decision();
      if (d) list.push(d);
    }
    return list;
  };

  /** Saves; resolves with whether the file now holds the answers. */
  const save = async (): Promise<boolean> => {
    const decisions = decided();
    if (!decisions) {
      note.textContent = "A ZIP code has five digits: correct the ones marked in red first.";
      return false;
    }
    try {
      if (decisionsPath === "") {
        const proposed = `${folderOf(hooks.clientPath)}decisions.csv`;
        const path = await saveText("Save decisions", proposed, mergeDecisions(null, decisions) ?? "");
        if (path === null) return false;
        decisionsPath = path;
      } else {
        // The file as it is now, so that the rows the user wrote by hand stay.
        const existing = await readText(decisionsPath);
        const merged = mergeDecisions(existing, decisions);
        if (merged === null) {
          note.textContent =
            `The first row of ${decisionsPath} is no longer ${DECISIONS_HEADER.join(",")}, so the ` +
            "columns cannot be told apart; the file is as it was. Put that row back, then save again.";
          return false;
        }
        await writeText(decisionsPath, merged);
      }
    } catch (error) {
      const older = ["save_text", "read_text", "write_text"].some((command) => isUnknownCommand(error, command));
      note.textContent = older
        ? `This version of the window cannot save the decisions file${decisionsPath ? `; ${decisionsPath} is as it was` : ""}.`
        : errorText(error);
      return false;
    }
    dirty = false;
    hooks.onSaved(decisionsPath);
    showFile();
    note.textContent = `Saved ${countOf(decisions.length, "decision", "decisions")} in ${decisionsPath}.`;
    return true;
  };

  saveButton.addEventListener("click", () => void save());
  runButton.addEventListener("click", async () => {
    if ((dirty || decisionsPath === "") && !(await save())) return;
    hooks.onRunAgain();
  });
  block.append(make("div", "review-actions", saveButton, runButton), note);
  return block;
}

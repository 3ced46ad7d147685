// Long texts on screen: the tools' console output in the status area and the lists in panels show
// their first part only, with how much more there is, so that an output of many megabytes (a
// client list of 100,000 names without a ZIP) never holds up the window. The whole text can be
// saved to a file through the shell.

import { errorText, isUnknownCommand, saveText } from "./bridge";
import { countOf, formatCount } from "./figures";

/** At most this many lines, and about this many characters, of an output are shown. */
export const SHOWN_LINES = 400;
export const SHOWN_CHARACTERS = 20_000;

/** At most this many items of a list are put on the page. */
export const SHOWN_ITEMS = 300;

export interface TextPart {
  shown: string;
  /** How many lines of the whole text are not shown; 0 when it is shown whole. */
  hiddenLines: number;
  totalLines: number;
}

/** Counts the lines of a text without splitting it. */
function lineCount(text: string): number {
  if (text === "") return 0;
  let count = 1;
  for (let at = text.indexOf("\n"); at >= 0; at = text.indexOf("\n", at + 1)) count++;
  return count;
}

/** The first part of a text: whole lines, at most `SHOWN_LINES` of them and about
 * `SHOWN_CHARACTERS` characters (a single longer line is cut). */
export function firstPart(text: string): TextPart {
  const totalLines = lineCount(text);
  let end = 0;
  let lines = 0;
  while (lines < SHOWN_LINES && end < text.length) {
    const next = text.indexOf("\n", end);
    const lineEnd = next < 0 ? text.length : next + 1;
    if (lineEnd > SHOWN_CHARACTERS) {
      if (lines === 0) end = SHOWN_CHARACTERS;
      break;
    }
    end = lineEnd;
    lines++;
  }
  if (end >= text.length) return { shown: text, hiddenLines: 0, totalLines };
  const shown = text.slice(0, end).replace(/\r?\n$/, "");
  return { shown, hiddenLines: totalLines - lineCount(shown), totalLines };
}

/**
 * A "Save…" button for a text the page holds, with a note beside it that says where it went.
 * A shell that cannot save (an older one, which answers "Command save_text not found") leaves the
 * note saying so; any other failure shows the shell's text.
 */
export function saveButton(label: string, title: string, defaultName: string, text: () => string): HTMLElement {
  const row = document.createElement("span");
  row.className = "save-row";
  const button = document.createElement("button");
  button.type = "button";
  button.textContent = label;
  const note = document.createElement("span");
  note.className = "save-note";
  note.setAttribute("role", "status");
  button.addEventListener("click", async () => {
    button.disabled = true;
    note.textContent = "";
    try {
      const path = await saveText(title, defaultName, text());
      if (typeof path === "string" && path !== "") note.textContent = `Saved to ${path}`;
    } catch (error) {
      if (isUnknownCommand(error, "save_text")) {
        note.textContent = "This version of the window cannot save it.";
        button.hidden = true;
        return;
      }
      note.textContent = errorText(error);
    } finally {
      button.disabled = false;
    }
  });
  row.append(button, note);
  return row;
}

/**
 * Shows `text` in the preformatted block `detail`: whole when it is short, else its first part,
 * with a line in `more` that says how many lines are not shown and offers to save the whole text.
 */
export function showLongText(detail: HTMLElement, more: HTMLElement, text: string): void {
  const part = firstPart(text);
  detail.textContent = part.shown;
  more.replaceChildren();
  more.hidden = part.hiddenLines === 0;
  if (more.hidden) return;
  const note = document.createElement("span");
  note.textContent =
    `The first ${formatCount(part.totalLines - part.hiddenLines)} of ${countOf(part.totalLines, "line", "lines")}` +
    ` are shown; ${formatCount(part.hiddenLines)} more are not.`;
  more.append(
    note,
    saveButton("Save the whole output…", "Save the run's output", "Ledgerloom output.txt", () => text),
  );
}

/**
 * Fills `list` with one item per entry, at most `SHOWN_ITEMS`, made by `item`; `more` says how many
 * were left out ("…and 12 more clients", from the noun's two forms) and is hidden when none were.
 */
export function fillList<T>(
  list: HTMLElement,
  more: HTMLElement | null,
  entries: readonly T[],
  item: (entry: T) => HTMLElement,
  noun: [string, string],
): void {
  const shown = entries.slice(0, SHOWN_ITEMS);
  list.replaceChildren(...shown.map(item));
  if (!more) return;
  const hidden = entries.length - shown.length;
  more.hidden = hidden === 0;
  more.textContent = hidden === 0 ? "" : `…and ${countOf(hidden, ...noun)}.`;
}

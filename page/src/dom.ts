// Small helpers for building the page's parts. Text always goes in as text, never as markup.

export function element<T extends HTMLElement>(id: string): T {
  const found = document.getElementById(id);
  if (!found) throw new Error(`The page has no element "${id}".`);
  return found as T;
}

export function firstOfClass(className: string): HTMLElement {
  const found = document.getElementsByClassName(className)[0];
  if (!(found instanceof HTMLElement)) throw new Error(`The page has no element of class "${className}".`);
  return found;
}

/** A new element with a class and, when given, its text or its children. */
export function make<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  className: string,
  ...content: (string | Node)[]
): HTMLElementTagNameMap[K] {
  const made = document.createElement(tag);
  if (className !== "") made.className = className;
  made.append(...content);
  return made;
}

/** Characters that act on a display or hide themselves (controls, format characters, line and
 * paragraph separators), and a backslash that would read as the start of their written form. */
const UNSEEN = /[\p{Cc}\p{Cf}\p{Zl}\p{Zp}]|\\(?=[tnrxuU\\])/gu;

/** `text` with its unseen characters written as the tools write them on the console: \t, \n, \r,
 * \xNN below U+0100, \uNNNN, \UNNNNNNNN; a backslash before one of those letters as \\. So a name
 * shows what it holds, and a name that holds nothing unusual shows as it is. */
export function visibleText(text: string): string {
  return text.replace(UNSEEN, (found) => {
    if (found === "\\") return "\\\\";
    if (found === "\t") return "\\t";
    if (found === "\n") return "\\n";
    if (found === "\r") return "\\r";
    const code = found.codePointAt(0) ?? 0;
    const hex = code.toString(16);
    if (code < 0x100) return `\\x${hex.padStart(2, "0")}`;
    if (code < 0x10000) return `\\u${hex.padStart(4, "0")}`;
    return `\\U${hex.padStart(8, "0")}`;
  });
}

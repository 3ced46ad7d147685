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

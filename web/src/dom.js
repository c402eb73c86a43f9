// Building elements. Texts always go in as text nodes, never as markup, so names, news and
// log lines from outside cannot inject anything.

/** Makes an element: props are set as properties ("className", "type", "hidden"...) except
 *  keys with a dash or "aria"/"data" prefix, which become attributes; children are
 *  elements or texts. */
export function h(tag, props = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(props)) {
    if (value === undefined || value === null || value === false) continue;
    if (key.includes("-")) node.setAttribute(key, value === true ? "" : String(value));
    else node[key] = value;
  }
  for (const child of children.flat()) {
    if (child === null || child === undefined || child === false) continue;
    node.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
  return node;
}

export const byId = (id) => document.getElementById(id);

/** Sets an element's text when it exists. */
export function setText(id, text) {
  const node = byId(id);
  if (node) node.textContent = text;
}

// Output lines come by the thousand and leave as fast: an element made by a script carries a
// script object, which keeps the element, and every element under it, until the engine's next
// full collection, often many minutes and hundreds of MiB later. Elements the parser makes from
// markup carry none until a script touches them, so a line leaving the page frees its memory at
// once. The journal and the server console build their lines as markup, every text escaped by
// `textMarkup`, and take them out without touching them (`removeFirstChildren`).
const MARKUP = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "\r": "&#13;", "\0": "\uFFFD" };

/** Markup that reads as `text`, in an element's content or a quoted attribute value. */
export function textMarkup(text) {
  return String(text).replace(/[&<>"\r\0]/g, (c) => MARKUP[c]);
}

/** Removes the first `count` children of `parent` without making script objects of them. */
export function removeFirstChildren(parent, count) {
  if (count <= 0) return;
  const range = document.createRange();
  range.setStart(parent, 0);
  range.setEnd(parent, Math.min(count, parent.childNodes.length));
  range.deleteContents();
}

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

// Outside JSON (the AI service's replies, what earlier sessions stored) is read here. The code that
// walks a parsed value, JSON.stringify on the next request or the next save included, recurses
// once a level, so text nested past a fixed depth is refused before it is parsed.

/** Deepest nesting of arrays and objects that is read; the top-level array or object is level 1. */
export const MAX_JSON_DEPTH = 256;

export const TOO_DEEP_TEXT = `JSON nested too deeply (more than ${MAX_JSON_DEPTH} levels)`;

/** Whether an array or object opens deeper than MAX_JSON_DEPTH; strings are skipped, nothing else is checked. */
export function nestedTooDeeply(text: string): boolean {
  let depth = 0;
  let inString = false;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (inString) {
      if (c === 0x5c) i++; // the escaped character cannot end the string
      else if (c === 0x22) inString = false;
    } else if (c === 0x22) {
      inString = true;
    } else if (c === 0x5b || c === 0x7b) {
      if (++depth > MAX_JSON_DEPTH) return true;
    } else if ((c === 0x5d || c === 0x7d) && depth > 0) {
      depth--;
    }
  }
  return false;
}

/** JSON.parse for outside text; throws an Error with TOO_DEEP_TEXT when it nests too deeply. */
export function parseJson(text: string): unknown {
  if (nestedTooDeeply(text)) throw new Error(TOO_DEEP_TEXT);
  return JSON.parse(text);
}

// Texts the user brings in, chosen as a file or typed and pasted, are held to one bound: a file is
// read as UTF-8 text and refused when it is too large, not valid UTF-8 or binary, and typed text is
// refused when it is larger, so a wrong pick or paste never ends up stored.
export const MAX_TEXT_FILE_BYTES = 1024 * 1024;

const megabytes = (bytes) => `${bytes / (1024 * 1024)} MB`;

export class TextFileError extends Error {}

export async function readTextFile(file, maxBytes = MAX_TEXT_FILE_BYTES) {
  if (file.size > maxBytes) {
    throw new TextFileError(`That file is larger than ${megabytes(maxBytes)}.`);
  }
  const bytes = new Uint8Array(await file.arrayBuffer());
  let text;
  try {
    // The decoder drops a leading byte-order mark: it is an encoding detail, not text.
    text = new TextDecoder('utf-8', { fatal: true, ignoreBOM: false }).decode(bytes);
  } catch {
    throw new TextFileError('That file is not UTF-8 text.');
  }
  if (text.includes('\u0000')) throw new TextFileError('That file is not UTF-8 text.');
  return text;
}

/**
 * Why a typed or pasted text is refused, as a sentence naming it (`what`, e.g. "The pasted list"),
 * or null when it is within the bound. Its size is counted in UTF-8 bytes, as a file's is.
 */
export function typedTextProblem(text, what, maxBytes = MAX_TEXT_FILE_BYTES) {
  const tooLarge = `${what} is larger than ${megabytes(maxBytes)}.`;
  // Each UTF-16 unit is at least one byte and at most three, so most texts need no encoding.
  if (text.length > maxBytes) return tooLarge;
  if (text.length * 3 > maxBytes && new TextEncoder().encode(text).length > maxBytes) return tooLarge;
  if (text.includes('\u0000')) return `${what} is not plain text.`;
  return null;
}

/**
 * An add form's check of one typed value (submitAddForm's `refuse`): the refusal of the value at
 * `index`, named `what`, as `prefix` and then why; null when it is within the bound.
 */
export function typedValueRefusal(index, what, prefix) {
  return (values) => {
    const problem = typedTextProblem(values[index], what);
    return problem && `${prefix} ${problem}`;
  };
}

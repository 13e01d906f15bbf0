// Reading a file the user chose as UTF-8 text: refused when it is too large, not valid UTF-8 or
// binary, so a wrong pick never ends up stored.
export const MAX_TEXT_FILE_BYTES = 1024 * 1024;

export class TextFileError extends Error {}

export async function readTextFile(file, maxBytes = MAX_TEXT_FILE_BYTES) {
  if (file.size > maxBytes) {
    throw new TextFileError(`That file is larger than ${maxBytes / (1024 * 1024)} MB.`);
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

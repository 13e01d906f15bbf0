// The notices the library lists show in place of their rows: the empty card, and the card of a
// list whose file could not be read, which stays until a load of that file succeeds.
import { errorText } from './page_ops.js';

export function emptyNotice(text) {
  const notice = document.createElement('p');
  notice.className = 'snippets-empty';
  notice.setAttribute('role', 'status'); // announced; the list itself is not a live region
  notice.textContent = text;
  return notice;
}

/**
 * The card of a list that could not be loaded: the failure's own text (`fallback` when it has
 * none). When it is the read message of the list's file ("Could not read snippets: …"), the card
 * also names the file, says it was left as it is, and that adding is refused until the file is
 * mended or moved away: every add reads the file first and fails the same way. An empty card here
 * would tell the user the entries are gone.
 */
export function unreadableNotice({ fileName, what, adding, failure, fallback }) {
  const notice = document.createElement('div');
  notice.className = 'snippets-empty list-unreadable';
  notice.setAttribute('role', 'alert');
  const message = errorText(failure, fallback);
  const cause = document.createElement('p');
  cause.className = 'list-unreadable-cause';
  cause.textContent = message;
  notice.append(cause);
  if (message.startsWith(`Could not read ${what}: `)) {
    const advice = document.createElement('p');
    advice.className = 'list-unreadable-advice';
    advice.textContent =
      `${fileName} in the Brindlex data folder was left as it is. ` +
      `Adding ${adding} is refused until that file is mended or moved away.`;
    notice.append(advice);
  }
  return notice;
}

// The listening HUD: a pill whose classes follow the dictation status. No text, no commands.
import { listen } from './event.js';

const RECORDING = 'recording\u2026';
const TRANSCRIBING = 'transcribing\u2026';
const FORMATTING = 'formatting\u2026';

const pill = document.querySelector('.hud-pill');

function onStatus(event) {
  const status = event.payload;
  if (typeof status !== 'string' || !pill) return;
  if (status === RECORDING) {
    pill.classList.remove('is-ending');
    pill.classList.add('is-listening');
    pill.classList.remove('is-processing');
  } else if (status === TRANSCRIBING || status === FORMATTING) {
    pill.classList.add('is-processing');
    pill.classList.remove('is-listening');
  }
}

function onEnding() {
  if (pill) pill.classList.add('is-ending');
}

async function start() {
  try {
    await listen('recording-status', onStatus);
  } catch {
    // Without the status the pill stays as it is.
  }
  try {
    await listen('recording-ending', onEnding);
  } catch {
    // Likewise for the ending warning.
  }
}

start();

// The listening HUD: a pill whose classes follow the dictation status. No text, no commands.
import { listen } from './event.js';

const RECORDING = 'recording\u2026';
const TRANSCRIBING = 'transcribing\u2026';
const FORMATTING = 'formatting\u2026';

const pill = document.querySelector('.hud-pill');

// Frame pacing. The web view paints in software and would paint every display frame while a
// wave or the pulse runs; these slow, eased motions look the same at a lower rate. The page's
// animations are paused and stepped here instead, FRAME_RATE times a second, only while the
// page is visible (a hidden HUD keeps its classes and costs nothing).
const FRAME_RATE = 20;
const origins = new WeakMap(); // animation -> the time its own clock started
let pacer = 0;

function stepAnimations() {
  pacer = 0;
  if (document.visibilityState !== 'visible') return;
  const now = performance.now();
  const animations = document.getAnimations();
  for (const animation of animations) {
    let origin = origins.get(animation);
    if (origin === undefined) {
      origin = now - (animation.currentTime ?? 0);
      origins.set(animation, origin);
    }
    if (animation.playState !== 'paused') animation.pause();
    animation.currentTime = now - origin;
  }
  if (animations.length > 0) pacer = setTimeout(stepAnimations, 1000 / FRAME_RATE);
}

function paceAnimations() {
  if (pacer) clearTimeout(pacer);
  stepAnimations();
}

document.addEventListener('visibilitychange', paceAnimations);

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
  paceAnimations();
}

function onEnding() {
  if (pill) pill.classList.add('is-ending');
  paceAnimations();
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

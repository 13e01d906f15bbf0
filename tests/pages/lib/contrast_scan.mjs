// Reads, in the page, the contrast of every text shown against the ground under it.
/**
 * Runs in the page: for each element shown inside `rootSelector` that holds text of its own, its
 * text colour against the ground beneath it (the backgrounds of it and its ancestors laid one over
 * the other, a gradient taken at each of its colours), the worst case of all. Controls that are
 * off (disabled or busy) are left out, as they need no contrast. Answers
 * [{ text, id, className, ratio, large }].
 */
export function textContrasts(rootSelector) {
  const parse = (value) => {
    const m = value.match(/rgba?\(([^)]+)\)/);
    if (!m) return null;
    const [r, g, b, a = '1'] = m[1].split(/[\s,/]+/).filter(Boolean);
    return [Number(r), Number(g), Number(b), Number(a)];
  };
  const over = ([r, g, b, a], [R, G, B]) => [r * a + R * (1 - a), g * a + G * (1 - a), b * a + B * (1 - a), 1];
  const luminance = ([r, g, b]) => {
    const lin = (v) => {
      const c = v / 255;
      return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    };
    return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
  };
  const ratio = (x, y) => {
    const [hi, lo] = [luminance(x), luminance(y)].sort((p, q) => q - p);
    return (hi + 0.05) / (lo + 0.05);
  };
  // The colours a layer may show under the text: its background colour, and each colour of its
  // gradients laid over that colour.
  const layerColours = (style) => {
    const base = parse(style.backgroundColor) ?? [0, 0, 0, 0];
    const stops = [...style.backgroundImage.matchAll(/rgba?\([^)]+\)/g)].map((m) => parse(m[0]));
    return [base, ...stops.filter((s) => s[3] > 0)];
  };
  const grounds = (element) => {
    const layers = [];
    for (let e = element; e; e = e.parentElement) layers.push(layerColours(getComputedStyle(e)));
    let below = [[255, 255, 255, 1]]; // the web view's own ground
    for (const layer of layers.reverse()) {
      const next = [];
      for (const colour of below) {
        const base = over(layer[0], colour);
        next.push(base);
        for (const stop of layer.slice(1)) next.push(over(stop, base));
      }
      below = next.slice(0, 64);
    }
    return below;
  };
  const results = [];
  for (const element of document.querySelector(rootSelector).querySelectorAll('*')) {
    // A field's placeholder, while it shows, is text too.
    const placeholder = element.placeholder && element.value === '' ? element.placeholder : '';
    const own = [...element.childNodes]
      .filter((n) => n.nodeType === Node.TEXT_NODE)
      .map((n) => n.textContent)
      .join('')
      .trim();
    if ((own === '' && placeholder === '') || element.getClientRects().length === 0) continue;
    const style = getComputedStyle(element);
    if (style.visibility !== 'visible') continue;
    if (element.closest(':disabled, [aria-disabled="true"], [aria-hidden="true"]')) continue;
    let opacity = 1;
    for (let e = element; e; e = e.parentElement) opacity *= Number(getComputedStyle(e).opacity);
    const [r, g, b, a] = parse(own === '' ? getComputedStyle(element, '::placeholder').color : style.color);
    const worst = Math.min(...grounds(element).map((ground) => ratio(over([r, g, b, a * opacity], ground), ground)));
    const size = Number.parseFloat(style.fontSize);
    const large = size >= 24 || (size >= 18.66 && Number(style.fontWeight) >= 700);
    results.push({
      text: (own || placeholder).slice(0, 40),
      id: element.id,
      className: String(element.className),
      ratio: worst,
      large,
    });
  }
  return results;
}

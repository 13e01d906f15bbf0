// Answers for every command the main page's start-up load sends, so that a test sees only the
// failures it sets up itself.
const ok = (value) => ({ ok: true, value });

export const STARTUP_ANSWERS = {
  get_provider: ok('groq'),
  get_cleanup_mode: ok('exact'),
  get_groq_stt_mode: ok('accurate'),
  get_result_display: ok(true),
  get_api_health: ok([]),
  get_active_hotkey: ok('Ctrl+Shift+Space'),
  api_key_status: ok(''),
  'plugin:autostart|is_enabled': ok(false),
  get_snippets: ok([]),
  get_templates: ok([]),
  get_active_template: ok(''),
  get_vocabulary: ok({ words: [], corrections: [] }),
  vocabulary_reach: ok({ reached: 0, total: 0 }),
};

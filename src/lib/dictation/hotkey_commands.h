#pragma once
// Page commands of the hotkey and the microphone: get_active_hotkey, set_hotkey,
// begin_hotkey_capture, end_hotkey_capture, start_recording.
namespace brindlex {

class CommandTable;

void register_hotkey_commands(CommandTable& table);

}  // namespace brindlex

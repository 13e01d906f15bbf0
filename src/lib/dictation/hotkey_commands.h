#pragma once
// Page commands of the hotkey and the microphone: get_active_hotkey, set_hotkey,
// start_recording.
namespace brindlex {

class CommandTable;

void register_hotkey_commands(CommandTable& table);

}  // namespace brindlex

#pragma once
// The platform services the subsystems use. Plain C++ types only: no GTK, X11, libsecret,
// PulseAudio or libcurl type appears in these headers. Each interface has its own header;
// the Linux implementations live in linux/, test doubles in tests/support/.
//
// A service pointer may be null in a test that does not need that service.
namespace brindlex::platform {

class Paths;
class CredentialStore;
class Clock;
class Environment;
class HttpClient;
class MainThread;
class Runtime;
class Shell;
class Clipboard;
class KeyInjector;
class CaretProbe;
class HotkeyService;
class AudioCapture;
class Autostart;
class UrlOpener;
class FileReveal;
class Updater;
class ProcessRestart;

struct Services {
  Paths* paths = nullptr;
  CredentialStore* credentials = nullptr;
  Clock* clock = nullptr;
  Environment* environment = nullptr;
  HttpClient* http = nullptr;  // the one shared client; see app_core/shared_http_client.h
  MainThread* main_thread = nullptr;
  Runtime* runtime = nullptr;
  Shell* shell = nullptr;
  Clipboard* clipboard = nullptr;
  KeyInjector* key_injector = nullptr;
  CaretProbe* caret_probe = nullptr;
  HotkeyService* hotkeys = nullptr;
  AudioCapture* audio = nullptr;
  Autostart* autostart = nullptr;
  UrlOpener* url_opener = nullptr;
  FileReveal* file_reveal = nullptr;
  Updater* updater = nullptr;
  ProcessRestart* restart = nullptr;
};

}  // namespace brindlex::platform

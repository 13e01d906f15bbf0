// brindlex_fake_provider: answers as OpenAI and Groq would, on 127.0.0.1, until SIGINT or SIGTERM.
//
//   brindlex_fake_provider [--tls] [--port-file FILE] [--log FILE] [--config FILE]
//                          [--transcript TEXT] [--cleaned TEXT] [--hold-chat FILE]
//
// Prints "port <N>" (and, with --tls, "ca <PEM file>") on standard output once it listens (and the
// port file is written).
// Default routes: both providers' transcription, chat-completion and model-list paths. The
// transcription answers {"text": TRANSCRIPT} ("hello from the fake provider" by default); the
// chat completion answers CLEANED, or without --cleaned the dictation found between the
// "<dictation>" tags of the user message. --config FILE (JSON) adds or replaces routes:
//   {"routes": [{"method": "POST", "path": "/v1/chat/completions", "status": 429,
//                "body": "...", "delay_ms": 0, "trickle_ms": 0, "endless": false, "hang_up": false}]}
// --log FILE gets one JSON object per line for every request received.
// --hold-chat FILE: each chat completion is answered once FILE exists (a test holds a dictation in
// its cleanup for as long as it needs).
#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/fake_http_server.h"

using brindlex::testing::FakeHttpServer;
using brindlex::testing::FakeReply;
using brindlex::testing::RecordedRequest;

namespace {

std::string dictation_of(const RecordedRequest& request) {
  if (!request.json || !request.json->contains("messages")) return {};
  const auto& messages = (*request.json)["messages"];
  if (!messages.is_array() || messages.empty()) return {};
  const auto& last = messages.back();
  if (!last.contains("content") || !last["content"].is_string()) return {};
  const std::string content = last["content"].get<std::string>();
  const std::string open = "<dictation>\n", close = "\n</dictation>";
  const auto from = content.find(open);
  const auto to = content.rfind(close);
  if (from == std::string::npos || to == std::string::npos || to < from + open.size()) return {};
  return content.substr(from + open.size(), to - from - open.size());
}

nlohmann::json log_entry(const RecordedRequest& request) {
  nlohmann::json entry;
  entry["method"] = request.method;
  entry["path"] = request.target;
  entry["connection"] = request.connection;
  entry["headers"] = nlohmann::json::array();
  for (const auto& [name, value] : request.headers) entry["headers"].push_back({name, value});
  entry["body_bytes"] = request.body.size();
  entry["parts"] = nlohmann::json::array();
  for (const auto& part : request.parts) {
    nlohmann::json p{{"name", part.name}, {"bytes", part.data.size()}};
    if (part.file_name) p["file_name"] = *part.file_name;
    if (part.content_type) p["content_type"] = *part.content_type;
    if (!part.file_name) p["data"] = part.data;
    entry["parts"].push_back(std::move(p));
  }
  if (request.json) entry["json"] = nlohmann::json::parse(request.json->dump());
  return entry;
}

}  // namespace

int main(int argc, char** argv) {
  bool tls = false;
  std::string port_file, log_file, config_file;
  std::string transcript = "hello from the fake provider";
  std::optional<std::string> cleaned;
  std::string hold_chat;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << arg << " needs a value\n";
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--tls")
      tls = true;
    else if (arg == "--port-file")
      port_file = value();
    else if (arg == "--log")
      log_file = value();
    else if (arg == "--config")
      config_file = value();
    else if (arg == "--transcript")
      transcript = value();
    else if (arg == "--cleaned")
      cleaned = value();
    else if (arg == "--hold-chat")
      hold_chat = value();
    else {
      std::cerr << "unknown option " << arg << "\n";
      return 2;
    }
  }

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before any thread: every thread inherits it

  FakeHttpServer server(tls ? FakeHttpServer::Transport::tls : FakeHttpServer::Transport::plain);

  const std::string whisper = nlohmann::json{{"text", transcript}}.dump();
  const nlohmann::json models = {{"object", "list"},
                                 {"data",
                                  {{{"id", "gpt-transcribe"}},
                                   {{"id", "whisper-1"}},
                                   {{"id", "gpt-4o-mini"}},
                                   {{"id", "gpt-4.1-mini"}},
                                   {{"id", "gpt-5-mini"}},
                                   {{"id", "whisper-large-v3"}},
                                   {{"id", "whisper-large-v3-turbo"}},
                                   {{"id", "openai/gpt-oss-120b"}},
                                   {{"id", "openai/gpt-oss-20b"}},
                                   {{"id", "qwen/qwen3.8-27b"}}}}};
  auto chat = [cleaned, hold_chat](const RecordedRequest& request) {
    // Each connection has a worker of its own: only this request waits.
    while (!hold_chat.empty() && !std::filesystem::exists(hold_chat)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const std::string content = cleaned ? *cleaned : dictation_of(request);
    nlohmann::json reply = {{"id", "fake"},
                            {"object", "chat.completion"},
                            {"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", content}}}}}}};
    return FakeReply{.status = 200, .body = reply.dump()};
  };
  for (const std::string prefix : {"/v1", "/openai/v1"}) {
    server.route("POST", prefix + "/audio/transcriptions", FakeReply{.status = 200, .body = whisper});
    server.route_handler("POST", prefix + "/chat/completions", chat);
    server.route("GET", prefix + "/models", FakeReply{.status = 200, .body = models.dump()});
  }

  if (!config_file.empty()) {
    std::ifstream in(config_file);
    std::stringstream text;
    text << in.rdbuf();
    auto config = nlohmann::json::parse(text.str(), nullptr, false);
    if (config.is_discarded()) {
      std::cerr << "the config file is not JSON\n";
      return 2;
    }
    for (const auto& route : config.value("routes", nlohmann::json::array())) {
      FakeReply reply;
      reply.status = route.value("status", 200);
      reply.body = route.value("body", std::string());
      reply.delay = std::chrono::milliseconds(route.value("delay_ms", 0));
      reply.trickle = std::chrono::milliseconds(route.value("trickle_ms", 0));
      reply.endless = route.value("endless", false);
      reply.hang_up = route.value("hang_up", false);
      server.route(route.value("method", std::string("POST")), route.value("path", std::string("/")), reply);
    }
  }

  // The port file first: a reader that saw the lines on standard output finds it written.
  if (!port_file.empty()) {
    std::ofstream out(port_file + ".tmp");
    out << server.port() << "\n";
    out.close();
    std::rename((port_file + ".tmp").c_str(), port_file.c_str());
  }
  std::cout << "port " << server.port() << "\n";
  if (tls) std::cout << "ca " << server.ca_file() << "\n";
  std::cout.flush();

  std::atomic<bool> done{false};
  std::thread logger([&] {
    std::size_t written = 0;
    auto flush_new = [&] {
      if (log_file.empty()) return;
      const auto requests = server.requests();
      if (requests.size() <= written) return;
      std::ofstream out(log_file, std::ios::app);
      for (; written < requests.size(); ++written) out << log_entry(requests[written]).dump() << "\n";
    };
    while (!done) {
      flush_new();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    flush_new();
  });

  int received = 0;
  sigwait(&signals, &received);
  done = true;
  logger.join();
  server.stop();
  return 0;
}

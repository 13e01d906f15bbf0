// The library file commands as the page calls them: each call returns to the main thread at
// once, its body runs on the command queue in call order, and only the clipboard step of a
// copy comes back to the main thread.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app_core/command_table.h"
#include "app_core/library_files.h"
#include "app_core/settings_commands.h"
#include "personal_library/personal_library_commands.h"
#include "platform/linux/asio_runtime.h"
#include "support/fake_clipboard.h"
#include "support/fake_main_thread.h"
#include "support/temp_dir.h"
#include "support/test_app.h"
#include "support/wait_until.h"

namespace brindlex {
namespace {

using namespace std::chrono_literals;

// Records on which thread the clipboard was written.
class ThreadCheckingClipboard : public testing::FakeClipboard {
 public:
  // Keeps a reference, so the fake main thread must outlive the clipboard.
  explicit ThreadCheckingClipboard(const testing::FakeMainThread& main) : main_(main) {}
  Status set_text(const std::string& text) override {
    // The flag is never set back, so a single write off the main thread still shows at the end of
    // the test.
    if (!main_.is_main_thread()) written_off_main = true;
    return FakeClipboard::set_text(text);
  }
  bool written_off_main = false;

 private:
  const testing::FakeMainThread& main_;
};

// The three library files' locks, held by another thread as a long save or a dictation's read
// would hold them, until the test lets go (or, as a bound on a broken build, after a while).
class HeldLibraryFiles {
 public:
  // Returns only once the holder thread has all three locks, so a call made after construction is
  // sure to meet busy files. Without the wait on held_, the first calls could slip in before the
  // locks were taken.
  HeldLibraryFiles() {
    holder_ = std::thread([this] {
      // The three guards live until the lambda returns, so the files stay locked for the whole
      // wait below.
      std::lock_guard vocabulary(library_file_mutex(LibraryFile::vocabulary));
      std::lock_guard snippets(library_file_mutex(LibraryFile::snippets));
      std::lock_guard templates(library_file_mutex(LibraryFile::templates));
      std::unique_lock lock(mutex_);
      held_ = true;
      cv_.notify_all();
      // Waiting gives up mutex_ but not the file locks, so release() can get in to set release_.
      // The result is the predicate's last value: true when release() came within 20 seconds,
      // false when the time ran out first.
      released_in_time_ = cv_.wait_for(lock, 20s, [this] { return release_; });
    });
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return held_; });
  }
  // Covers a failed ASSERT that leaves the scope early: the holder must be joined, since
  // destroying a joinable std::thread ends the program.
  ~HeldLibraryFiles() { release(); }

  // Lets go; false when the holder had already given up waiting (something waited on the locks
  // where it should not have).
  bool release() {
    {
      std::lock_guard lock(mutex_);
      release_ = true;
      cv_.notify_all();
    }
    // The joinable check lets the destructor call release() again after the test has done so.
    // Joining comes before the return because the holder writes released_in_time_ as it wakes;
    // after the join it can be read without the mutex.
    if (holder_.joinable()) holder_.join();
    return released_in_time_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool held_ = false;
  bool release_ = false;
  bool released_in_time_ = false;
  std::thread holder_;
};

// Gathers the answers of many calls as they arrive. The position in list is the order of answering
// and One::call is the order of calling, so comparing the two shows whether the queue kept the
// order.
struct Answers {
  struct One {
    std::size_t call;
    std::thread::id thread;
    Result<CommandValue> result;
  };
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<One> list;

  // The responder keeps a pointer to this object, so the object must outlive the calls it is
  // handed to.
  Responder responder(std::size_t call) {
    return [this, call](Result<CommandValue> result) {
      std::lock_guard lock(mutex);
      // The thread id is taken inside the callback, which makes it the id of the thread that
      // answers, not of the one that made the call.
      list.push_back({call, std::this_thread::get_id(), std::move(result)});
      cv.notify_all();
    };
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return list.size();
  }
  ::testing::AssertionResult wait_for(std::size_t n) {
    // The lock is handed on to wait_until, so the predicate can read list directly; calling
    // count() there would lock the same mutex twice.
    std::unique_lock lock(mutex);
    return testing::wait_until(
        std::to_string(n) + " answers", cv, lock, [&] { return list.size() >= n; }, 30s);
  }
};

class LibraryCommandsQueueTest : public ::testing::Test {
 protected:
  LibraryCommandsQueueTest() : clipboard(main_thread) {
    // get_vocabulary, get_snippets and get_templates are not among the personal library's own
    // commands, so the settings commands have to be registered as well.
    register_settings_commands(table);
    register_personal_library_commands(table);
    t.app().services.runtime = &runtime;
    t.app().services.main_thread = &main_thread;
    t.app().services.clipboard = &clipboard;
  }
  ~LibraryCommandsQueueTest() override {
    // Stops the queue while the table, the app and the fakes still exist. The pointer is cleared
    // afterwards because runtime, declared last, is destroyed before t.
    runtime.shutdown();
    t.app().services.runtime = nullptr;
  }

  CommandTable table;
  testing::TestApp t;
  testing::FakeMainThread main_thread;
  ThreadCheckingClipboard clipboard;
  platform::AsioRuntime runtime;
};

TEST_F(LibraryCommandsQueueTest, CallsReturnAtOnceWhileTheFilesAreBusyAndAnswerInCallOrderOffTheMainThread) {
  struct Call {
    const char* name;
    CommandValue args;
    const char* reply;  // compact JSON of the answer
  };
  // The calls build on each other, so a body run out of turn would change a later reply. "
  // Kubernetes " is stored trimmed and removed again as "KUBERNETES"; "alpha, Alpha, beta" then
  // adds 2 words and counts 1 duplicate, for a total of 2. Saving "letter" replaces "Letter", so
  // the copy asked for as "LETTER" must find the body "Hello".
  const std::vector<Call> calls = {
      {"add_vocab_word", {{"word", " Kubernetes "}}, "null"},
      {"get_vocabulary", CommandValue::object(), R"({"words":["Kubernetes"],"corrections":[]})"},
      {"add_correction", {{"from", "cube"}, {"to", "Kube"}}, "null"},
      {"remove_vocab_word", {{"word", "KUBERNETES"}}, "null"},
      {"add_vocab_words",
       {{"text", "alpha, Alpha, beta"}},
       R"({"added":2,"duplicates":1,"skipped":0,"saved_total":2,"heard_total":2})"},
      {"get_vocabulary", CommandValue::object(),
       R"({"words":["alpha","beta"],"corrections":[{"from":"cube","to":"Kube"}]})"},
      {"remove_correction", {{"from", "CUBE"}}, "null"},
      {"get_vocabulary", CommandValue::object(), R"({"words":["alpha","beta"],"corrections":[]})"},
      {"save_snippet", {{"trigger", "sig"}, {"expansion", "Regards"}}, "null"},
      {"save_snippet", {{"trigger", "addr"}, {"expansion", "Main Street"}}, "null"},
      {"get_snippets", CommandValue::object(),
       R"([{"trigger":"sig","expansion":"Regards"},{"trigger":"addr","expansion":"Main Street"}])"},
      {"delete_snippet", {{"trigger", "SIG"}}, "null"},
      {"get_snippets", CommandValue::object(), R"([{"trigger":"addr","expansion":"Main Street"}])"},
      {"save_template", {{"name", "Letter"}, {"body", "Dear {name}"}}, "null"},
      {"get_templates", CommandValue::object(), R"([{"name":"Letter","body":"Dear {name}"}])"},
      {"save_template", {{"name", "letter"}, {"body", "Hello"}}, "null"},
      {"copy_template", {{"name", "LETTER"}}, "null"},
  };

  Answers answers;
  {
    HeldLibraryFiles held;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      ASSERT_TRUE(table.invoke(t.app(), calls[i].name, calls[i].args, answers.responder(i))) << calls[i].name;
    }
    // Every call is back on the main thread with nothing answered: no body waited on the files.
    EXPECT_EQ(answers.count(), 0u);
    ASSERT_TRUE(held.release()) << "a call waited on the library files on the main thread";
  }

  // Everything but the copy answers while the main thread runs nothing.
  ASSERT_TRUE(answers.wait_for(calls.size() - 1)) << answers.count() << " of " << calls.size() - 1;
  EXPECT_EQ(clipboard.content, std::nullopt) << "the clipboard is written on the main thread only";
  // The copy's clipboard step waits for the main thread.
  EXPECT_TRUE(testing::wait_until("the copy to answer", [&] { return answers.count() >= calls.size(); },
                                  {.bound = 30s, .step = [&] { return main_thread.run_all() > 0; }}));
  EXPECT_FALSE(clipboard.written_off_main);
  // "Dear {name}" here would mean that the copy ran before the second save_template.
  EXPECT_EQ(clipboard.content, "Hello");

  std::lock_guard lock(answers.mutex);
  ASSERT_EQ(answers.list.size(), calls.size());
  const std::thread::id main = std::this_thread::get_id();
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const auto& answer = answers.list[i];
    EXPECT_EQ(answer.call, i) << "answers come in call order";
    const Call& call = calls[answer.call];
    ASSERT_TRUE(answer.result) << call.name << ": " << answer.result.error();
    EXPECT_EQ(answer.result->dump(), call.reply) << "call " << answer.call << " " << call.name;
    // The copy is the last call and the one exception: its answer comes from the main thread,
    // which is checked after the loop.
    if (answer.call + 1 < calls.size()) {
      EXPECT_NE(answer.thread, main) << call.name << " answered on the main thread";
    }
  }
  EXPECT_EQ(answers.list.back().thread, main) << "the copy answers from the main thread";
}

TEST_F(LibraryCommandsQueueTest, FailuresAnswerFromTheQueueWithTheBodiesMessages) {
  // This is valid JSON of the wrong shape, so the three template commands all fail while loading,
  // before they look for a name or save anything.
  testing::write_file(t.file("templates.json"), "[1]");
  // Indexed by call number, so the loop below finds the right message whatever order the answers
  // arrive in.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"get_templates",
       "Could not read templates: invalid type: integer `1`, expected struct Template at line 1 column 2"},
      {"copy_template",
       "Could not read templates: invalid type: integer `1`, expected struct Template at line 1 column 2"},
      {"save_template",
       "Could not read templates: invalid type: integer `1`, expected struct Template at line 1 column 2"},
      {"add_vocab_word", "Vocabulary word is empty."},
  };
  Answers answers;
  table.invoke(t.app(), "get_templates", CommandValue::object(), answers.responder(0));
  table.invoke(t.app(), "copy_template", {{"name", "x"}}, answers.responder(1));
  table.invoke(t.app(), "save_template", {{"name", "x"}, {"body", "y"}}, answers.responder(2));
  table.invoke(t.app(), "add_vocab_word", {{"word", "  "}}, answers.responder(3));
  // Nothing in this test runs the fake main thread's work, so a failure that needed the main
  // thread to answer would time out here.
  ASSERT_TRUE(answers.wait_for(expected.size()));
  EXPECT_EQ(main_thread.pending(), 0u) << "a copy that failed to build never reaches the main thread";
  std::lock_guard lock(answers.mutex);
  for (const auto& answer : answers.list) {
    ASSERT_FALSE(answer.result) << expected[answer.call].first;
    EXPECT_EQ(answer.result.error(), expected[answer.call].second) << expected[answer.call].first;
  }
  EXPECT_EQ(clipboard.writes.size(), 0u);
}

}  // namespace
}  // namespace brindlex

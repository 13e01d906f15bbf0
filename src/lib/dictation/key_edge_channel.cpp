/*
 * Carries key edges in order between two threads through one shared, mutex-guarded queue. Each end
 * holds a shared pointer to it, so the queue outlives whichever end closes first. Closing an end,
 * by destruction or by assigning over it, clears that end's alive flag, which is how the other end
 * learns of it.
 */
#include "dictation/key_edge_channel.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace brindlex {

namespace detail {
struct KeyEdgeQueue {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<KeyEdge> edges;
  bool sender_alive = true;
  bool receiver_alive = true;
};
}  // namespace detail

std::string_view key_edge_name(KeyEdge edge) { return edge == KeyEdge::Down ? "Down" : "Up"; }

KeyEdgeSender::KeyEdgeSender(std::shared_ptr<detail::KeyEdgeQueue> queue) : queue_(std::move(queue)) {}

KeyEdgeSender& KeyEdgeSender::operator=(KeyEdgeSender&& other) noexcept {
  if (this != &other) {
    // The old queue is closed before it is replaced; otherwise its receiver would wait for a
    // sender that no longer exists.
    close();
    queue_ = std::move(other.queue_);
  }
  return *this;
}

KeyEdgeSender::~KeyEdgeSender() { close(); }

void KeyEdgeSender::close() {
  if (!queue_) return;
  {
    std::lock_guard lock(queue_->mutex);
    queue_->sender_alive = false;
  }
  // Wakes a receiver blocked on an empty queue, so that it sees the cleared flag and returns.
  queue_->ready.notify_all();
  queue_.reset();
}

Status KeyEdgeSender::send(KeyEdge edge) const {
  if (!queue_) return fail("sending on a closed channel");
  {
    std::lock_guard lock(queue_->mutex);
    if (!queue_->receiver_alive) return fail("sending on a closed channel");
    queue_->edges.push_back(edge);
  }
  queue_->ready.notify_one();
  return {};
}

KeyEdgeReceiver::KeyEdgeReceiver(std::shared_ptr<detail::KeyEdgeQueue> queue) : queue_(std::move(queue)) {}

KeyEdgeReceiver& KeyEdgeReceiver::operator=(KeyEdgeReceiver&& other) noexcept {
  if (this != &other) {
    close();
    queue_ = std::move(other.queue_);
  }
  return *this;
}

KeyEdgeReceiver::~KeyEdgeReceiver() { close(); }

void KeyEdgeReceiver::close() {
  if (!queue_) return;
  {
    std::lock_guard lock(queue_->mutex);
    queue_->receiver_alive = false;
    queue_->edges.clear();
  }
  queue_.reset();
}

std::optional<KeyEdge> KeyEdgeReceiver::receive() {
  if (!queue_) return std::nullopt;
  std::unique_lock lock(queue_->mutex);
  // Queued edges win over a closed sender: with one Down left and the sender gone, this call
  // returns Down and the next returns none.
  queue_->ready.wait(lock, [&] { return !queue_->edges.empty() || !queue_->sender_alive; });
  if (queue_->edges.empty()) return std::nullopt;
  const KeyEdge edge = queue_->edges.front();
  queue_->edges.pop_front();
  return edge;
}

std::pair<KeyEdgeSender, KeyEdgeReceiver> make_key_edge_channel() {
  auto queue = std::make_shared<detail::KeyEdgeQueue>();
  return {KeyEdgeSender(queue), KeyEdgeReceiver(queue)};
}

}  // namespace brindlex

#pragma once
// The unbounded channel of key edges from the hotkey handler to the coordinator thread: one
// sending end, one receiving end. Dropping the receiver makes sends fail; dropping the sender
// ends the receiver's loop once the queued edges are taken.
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "common/result.h"

namespace brindlex {

enum class KeyEdge : std::uint8_t { Down = 0, Up = 1 };

std::string_view key_edge_name(KeyEdge edge);  // "Down", "Up"

namespace detail {
struct KeyEdgeQueue;
}

class KeyEdgeSender {
 public:
  KeyEdgeSender() = default;
  explicit KeyEdgeSender(std::shared_ptr<detail::KeyEdgeQueue> queue);
  KeyEdgeSender(KeyEdgeSender&&) noexcept = default;
  KeyEdgeSender& operator=(KeyEdgeSender&& other) noexcept;
  ~KeyEdgeSender();

  // Fails with "sending on a closed channel" once the receiving end is gone.
  Status send(KeyEdge edge) const;

 private:
  void close();
  std::shared_ptr<detail::KeyEdgeQueue> queue_;
};

class KeyEdgeReceiver {
 public:
  KeyEdgeReceiver() = default;
  explicit KeyEdgeReceiver(std::shared_ptr<detail::KeyEdgeQueue> queue);
  KeyEdgeReceiver(KeyEdgeReceiver&&) noexcept = default;
  KeyEdgeReceiver& operator=(KeyEdgeReceiver&& other) noexcept;
  ~KeyEdgeReceiver();

  // Blocks for the next edge; none once the sending end is gone and the queue is empty.
  std::optional<KeyEdge> receive();

 private:
  void close();
  std::shared_ptr<detail::KeyEdgeQueue> queue_;
};

std::pair<KeyEdgeSender, KeyEdgeReceiver> make_key_edge_channel();

}  // namespace brindlex

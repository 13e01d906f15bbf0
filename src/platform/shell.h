#pragma once
// Sketch: the desktop shell module refines this interface.
namespace brindlex::platform {

class Shell {
 public:
  virtual ~Shell() = default;
};

}  // namespace brindlex::platform

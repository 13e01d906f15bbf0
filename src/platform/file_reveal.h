#pragma once
// Sketch: its owning module refines this interface.
namespace brindlex::platform {

class FileReveal {
 public:
  virtual ~FileReveal() = default;
};

}  // namespace brindlex::platform

#pragma once
// Sketch: its owning module refines this interface.
namespace brindlex::platform {

class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
};

}  // namespace brindlex::platform

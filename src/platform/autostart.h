#pragma once
// Sketch: its owning module refines this interface.
namespace brindlex::platform {

class Autostart {
 public:
  virtual ~Autostart() = default;
};

}  // namespace brindlex::platform

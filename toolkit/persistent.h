#pragma once
// Objects whose published values can be copied from one another with Assign.
#include <string>

#include "toolkit/component.h"
#include "toolkit/exception.h"

namespace toolkit {

class TPersistent : public TObject {
 public:
  // Copies the values of source. The default lets source copy itself into this object
  // (AssignTo); when neither side knows the other, EConvertError reports the pair.
  virtual void Assign(const TPersistent* source) {
    if (source) source->AssignTo(this);
    else AssignError(nullptr);
  }
  virtual std::string ClassName() const { return "TPersistent"; }

 protected:
  virtual void AssignTo(TPersistent* dest) const { dest->AssignError(this); }
  [[noreturn]] void AssignError(const TPersistent* source) const {
    throw EConvertError("Cannot assign a " + (source ? source->ClassName() : std::string("nil")) + " to a " +
                        ClassName() + ".");
  }
};

}  // namespace toolkit

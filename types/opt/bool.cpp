#include "types/opt/bool.h"

namespace opt {

Bool::Value Bool::Get() const {
  if (text_ == "true") return {true, true};
  if (text_ == "false") return {false, true};
  return {false, false};
}

bool Bool::EqualBool(bool v) const {
  auto [got, ok] = Get();
  return ok && got == v;
}

}  // namespace opt

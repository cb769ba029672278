// Never built with the program: a test builds it and expects the compiler
// to refuse each dropped result below.
#include "api/api_error.h"
#include "platform/base/result.h"

namespace kavro {

Status saved();
Result<int> counted();
ApiResult<int> asked();

void drops_them() {
  saved();
  counted();
  asked();
}

}  // namespace kavro

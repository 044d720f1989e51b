#include "vorlin_hub_client/src/async/task.h"

namespace vorlin_hub_client::detail {

StepContext*& current_step() {
  thread_local StepContext* step = nullptr;
  return step;
}

}  // namespace vorlin_hub_client::detail

#include "vorlin_hub_client/src/async/task.h"

namespace vorlin_hub_client::detail {

namespace {
// initial-exec: one pointer, read on every step.
__attribute__((tls_model("initial-exec"))) thread_local StepContext* step =
    nullptr;
}  // namespace

StepContext*& current_step() { return step; }

}  // namespace vorlin_hub_client::detail

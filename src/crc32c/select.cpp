#include <atomic>

#include "crc32c/crc32c.h"
#include "platform/once.h"
#include "platform/processor.h"

namespace tamvorn {
namespace {

// Null until the first hashed chunk; written once, inside the once-only
// selection, after the tables that the chosen routine reads are complete.
constinit std::atomic<CRCRoutine> ActiveCRCRoutine{nullptr};
constinit platform::OnceFlag SelectionOnce{};

void SelectOnce() {
  ActiveCRCRoutine.store(PrepareCRCRoutine(platform::QueryProcessorFeatures), std::memory_order_release);
}

} // namespace

CRCRoutine SelectCRCRoutine() {
  CRCRoutine routine = ActiveCRCRoutine.load(std::memory_order_acquire);
  if (routine != nullptr)
    return routine;
  platform::RunOnce(&SelectionOnce, SelectOnce);
  return ActiveCRCRoutine.load(std::memory_order_acquire);
}

CRCRoutine ActiveCRCRoutineForInspection() { return ActiveCRCRoutine.load(std::memory_order_acquire); }

} // namespace tamvorn
